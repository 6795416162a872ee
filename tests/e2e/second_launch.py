"""Second launches: the hand-over to the running shell, the main window brought forward or made
again, deep links on the second road, and copies that run on their own."""

import fcntl
import os
import socket
import struct
import time

import harness
from Xlib import X

QUIET = 2  # seconds to wait for something that must not happen
QUICK = 10  # a second copy hands over and ends within this many seconds


class SecondLaunchTest(harness.ShellTest):
    def setUp(self):
        super().setUp()
        self.window, self.load = self.start_app()
        self.launches = 0

    def second_launch(self, *args):
        """Starts another copy of the shell; returns (exit code, stdout, stderr, seconds)."""
        self.launches += 1
        name = f"second-{self.launches}"
        started = time.monotonic()
        proc = self.env._spawn(name, [harness.program_path("zorvi-e2e"), *args])
        try:
            code = proc.wait(QUICK)
        except harness.subprocess.TimeoutExpired:
            self.env.fail(f"the second copy {args} did not end within {QUICK} s")
        elapsed = time.monotonic() - started
        outputs = []
        for stream in ("stdout", "stderr"):
            with open(os.path.join(self.env.tmp, f"{name}.{stream}"), "rb") as f:
                outputs.append(f.read().decode("utf-8", "replace"))
        return code, outputs[0], outputs[1], elapsed

    def assert_handed_over(self, *args):
        log_before = self.env.log_text()
        code, out, err, _ = self.second_launch(*args)
        self.assertEqual(code, 0)
        self.assertEqual(out, "", "the second copy wrote to standard output")
        self.assertNotIn("[zorvi", err)
        self.assertTrue(self.env.log_text().startswith(log_before))

    def main_window(self):
        return self.env.window_by_role("main")

    def focused_window(self):
        return self.env.focused_window()


class SecondLaunch(SecondLaunchTest):
    def test_without_arguments_brings_the_main_window_forward(self):
        env = self.env
        env.root.set_input_focus(X.RevertToParent, X.CurrentTime)
        env.display.sync()
        env.wait_report("frame")
        after = env.report_count()

        self.assert_handed_over()
        main = self.main_window()
        self.assertTrue(harness.wait_until(lambda: self.focused_window() == main, 5),
                        "the main window did not get the focus")
        time.sleep(QUIET)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        # Nothing is reloaded.
        with env.origin.lock:
            loads = [r for r in env.origin.reports[after:] if r.get("kind") == "load"]
        self.assertEqual(loads, [])
        # The first copy carries on, and the lock is still its own.
        self.assertIsNone(env.shell.poll())

    def test_deep_link_navigates_the_main_window(self):
        env = self.env
        after = self.env.report_count()
        self.assert_handed_over("zorvi://open?path=/app/x")
        load = env.wait_report("load", "/app/x", after=after)
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app/x")
        self.assertFalse(load["has_opener"])
        self.assertEqual(len(env.windows("Zorvi")), 1)

    def test_arguments_that_are_no_deep_link_are_ignored(self):
        env = self.env
        cases = [
            ("zorvi://open?path=/app/a|b",),  # "|" splits it into two arguments
            ("zorvi://open?path=/app/y", "--extra"),
            ("https://example.invalid/app/z",),
            ("",),
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_handed_over(*args)
        time.sleep(QUIET)
        self.assertEqual([r["path"] for r in env.origin.requests_for("/app/")
                          if not r["path"].startswith("/app/frame")], [])
        self.assertNotIn("ignored deep link", env.log_text())
        self.assertEqual(len(env.windows("Zorvi")), 1)

    def test_two_quick_second_launches_are_both_handled(self):
        env = self.env
        after = env.report_count()
        program = harness.program_path("zorvi-e2e")
        plain = env._spawn("quick-1", [program])
        linked = env._spawn("quick-2", [program, "zorvi://open?path=/app/one"])
        # Each copy ends only once the first copy has handled its hand-over.
        self.assertEqual(plain.wait(QUICK), 0)
        self.assertEqual(linked.wait(QUICK), 0)
        env.wait_report("load", "/app/one", after=after)
        self.assertEqual(len(env.windows("Zorvi")), 1)

    def test_main_window_is_made_again_while_a_child_stays_open(self):
        env = self.env
        env.run_js("/app", "window.open('/app/child');")
        child = env.window_by_role("child-1")
        env.close_window(self.main_window())
        self.assertTrue(harness.wait_until(
            lambda: not [w for w in env.windows() if env.role(w) == "main"], 10))
        self.assertIsNone(env.shell.poll())

        after = env.report_count()
        self.assert_handed_over()
        main = self.main_window()
        load = env.wait_report("load", "/app", after=after)
        self.assertFalse(load["has_opener"])
        self.assertEqual(env.geometry(main)[2:], (1280, 832))
        self.assertIn(child, env.windows())

    def test_the_copy_after_a_normal_end_is_a_first_copy_again(self):
        env = self.env
        env.close_window(self.window)
        self.assertEqual(env.wait_exit(), 0)
        sock = os.path.join(env.runtime_dir, harness.IDENTIFIER + "-sic")
        self.assertFalse(os.path.exists(sock))
        env.start_shell()
        env.wait_window()
        self.assertTrue(os.path.exists(sock))
        self.assertEqual(os.stat(sock).st_mode & 0o777, 0o600)


class RawMessages(SecondLaunchTest):
    def exchange(self, frame):
        """Sends raw bytes to the first copy's socket; returns its answer (b"" when none)."""
        path = os.path.join(self.env.runtime_dir, harness.IDENTIFIER + "-sic")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(QUICK)
            sock.connect(path)
            sock.sendall(frame)
            return sock.recv(1)

    def test_other_markers_are_answered_and_ignored(self):
        env = self.env
        text = b"/|/bin/zorvi|zorvi://open?path=/app/raw\0"
        self.assertEqual(self.exchange(struct.pack("<II", 7, len(text)) + text), b"\x01")
        # An oversize length is refused without an answer; the first copy carries on.
        self.assertEqual(self.exchange(struct.pack("<II", 1542, 64 << 20)), b"")
        # A hand-over without a NUL within its length still arrives, read no further.
        after = env.report_count()
        text = b"/|/bin/zorvi|zorvi://open?path=/app/raw"
        self.assertEqual(self.exchange(struct.pack("<II", 1542, len(text)) + text + b"|x"),
                         b"\x01")
        env.wait_report("load", "/app/raw", after=after)
        self.assertEqual(len(env.origin.requests_for("/app/raw")), 1)
        self.assertIsNone(env.shell.poll())


class IndependentCopy(harness.ShellTest):
    def test_lock_held_without_a_receiver_runs_on_its_own(self):
        env = self.env
        lock_path = os.path.join(env.runtime_dir, harness.IDENTIFIER + "-sim")
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            # A socket file nobody listens on: the copy cannot reach a first copy.
            stale = os.path.join(env.runtime_dir, harness.IDENTIFIER + "-sic")
            with open(stale, "w"):
                pass
            _window, load = self.start_app()
            self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")
            self.assertIsNone(env.shell.poll())
            # It does not take over the stale socket: it never became the first copy.
            self.assertTrue(os.path.isfile(stale))


if __name__ == "__main__":
    harness.main()
