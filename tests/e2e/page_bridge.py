"""Page calls through the real web view: every call is refused with its text as the reason, the
command reaches the check whole, and a page cannot grow the shell's memory or flood its terminal
with forged calls."""

import json
import time

import harness

# Runs a call in the page and reports how its promise settled, within a bound.
SETTLE = """
const settle = (promise) => Promise.race([
  promise.then((value) => ({value: value === undefined ? "undefined" : String(value)}),
               (reason) => ({type: typeof reason, reason: String(reason)})),
  new Promise((done) => setTimeout(() => done({pending: true}), 5000)),
]);
"""

INVOKE = "window.__FW_BRIDGE__.invoke"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class PageBridge(harness.ShellTest):
    def settle(self, call):
        """How `call` (a script expression giving a promise) settled, as a dict."""
        script = SETTLE + f"return JSON.stringify(await settle({call}));"
        return json.loads(self.env.run_js("/app", script))

    def test_refusals_reach_the_page_as_their_own_text(self):
        self.start_app()
        cases = [
            ('"greet"', "Command greet not found"),
            ('"plugin:opener|open_url"', "Command plugin:opener|open_url not allowed by ACL"),
            ('"plugin:__fw_channel__|fetch", {}, {channel: 3}', "data not found"),
            ('"plugin:__fw_channel__|fetch"', "missing channel id header"),
            # The check sees all that was sent: a NUL or an unpaired surrogate does not end it.
            ('"greet\\u0000plugin:x"', "Command greet\u0000plugin:x not found"),
            ('"plugin:x\\u0000|y"', "Command plugin:x\u0000|y not allowed by ACL"),
            ('"gr\\ud800eet"', "Command gr\ud800eet not found"),
            ('"\\ud83d\\ude00\\udc00"', "Command \U0001F600\udc00 not found"),
        ]
        for args, reason in cases:
            with self.subTest(args):
                # The reason is compared in the page: JSON cannot carry an unpaired surrogate back.
                expected = json.dumps(reason)  # escapes the surrogates as \\udXXX
                outcome = self.env.run_js("/app", SETTLE + f"""
                    const outcome = await settle({INVOKE}({args}));
                    return JSON.stringify({{type: outcome.type, pending: !!outcome.pending,
                                            same: outcome.reason === {expected},
                                            reason: outcome.reason}});""")
                outcome = json.loads(outcome)
                self.assertEqual((outcome["type"], outcome["pending"], outcome["same"]),
                                 ("string", False, True), outcome)

    def test_arguments_that_cannot_be_copied_are_refused_with_a_reason(self):
        self.start_app()
        for what, args in [("a function", "{f: () => 1}"), ("a symbol", "{s: Symbol('s')}"),
                           ("a page element", "{e: document.body}")]:
            with self.subTest(what):
                outcome = self.settle(f"{INVOKE}('greet', {args})")
                self.assertEqual(outcome.get("type"), "string", outcome)
                self.assertTrue(
                    outcome["reason"].startswith("the arguments of greet cannot be copied: "),
                    outcome)
        # Copyable arguments still reach the check.
        self.assertEqual(self.settle(f"{INVOKE}('greet', {{d: new Date(), m: new Map()}})"),
                         {"type": "string", "reason": "Command greet not found"})

    def test_forged_calls_keep_nothing_and_write_little(self):
        env = self.env
        self.start_app()
        forge = "window.webkit.messageHandlers.fw.postMessage({key: 'forged', command: '\"x\"'})"
        # A forged call gets no value and no refusal.
        self.assertIn(self.settle(forge), [{"value": "undefined"}, {"pending": True}])

        flood = f"""
            for (let i = 0; i < COUNT; i++) {forge};
            // Calls are handled in order: once this one is refused, all before it were handled.
            return String(await {INVOKE}("greet").catch((reason) => reason));"""
        self.assertEqual(env.run_js("/app", flood.replace("COUNT", "2000"), timeout=60),
                         "Command greet not found")
        before = rss_kib(env.shell.pid)
        started = time.monotonic()
        self.assertEqual(env.run_js("/app", flood.replace("COUNT", "100000"), timeout=240),
                         "Command greet not found")
        elapsed = time.monotonic() - started
        # The web view hands each message over as a script value that its collector frees a
        # moment later; what must not happen is memory that stays.
        settled = harness.wait_until(lambda: rss_kib(env.shell.pid) - before < 10 * 1024, 60)
        after = rss_kib(env.shell.pid)
        self.assertTrue(settled, f"RSS grew from {before} to {after} KiB and stayed there")

        lines = [l for l in env.output("stderr").splitlines() if "invalid page key" in l]
        # One line a second at most for the one window (plus the second the flood began in).
        self.assertGreaterEqual(len(lines), 1)
        self.assertLessEqual(len(lines), int(elapsed) + 3, lines)
        self.assertTrue(all("forged" not in l for l in lines))


if __name__ == "__main__":
    harness.main()
