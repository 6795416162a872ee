"""The start page's offline notice, "Try again", and the policy that blocks the probe."""

import time

import harness


class Offline(harness.ShellTest):
    def test_notice_then_try_again_reaches_app(self):
        env = self.env
        env.start_shell()  # the origin is down: the probe's connection is refused
        window = env.wait_window()
        x, y = env.wait_button(window)

        # Still down: another attempt fails and the notice stays.
        env.click(window, x, y)
        time.sleep(1)
        self.assertEqual(env.screenshot(window).find_dark_button(), (x, y))
        self.assertEqual(len(env.windows("Zorvi")), 1)

        env.origin.start()
        env.click(window, x, y)
        load = env.wait_report("load", "/app")
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")
        self.assertEqual(len(env.origin.requests_for("/icon.svg")), 1)

    def test_no_answer_shows_the_notice_only_after_the_probe_gives_up(self):
        env = self.env
        env.origin.icon_status = "hang"
        env.origin.start()
        env.start_shell()
        window = env.wait_window()
        started = time.monotonic()
        # The icon shows at once; the notice stays hidden while the probe is pending.
        if not harness.wait_until(lambda: env.dark_squares(window), 10, 0.3):
            env.fail("the start page's icon never showed")
        if not harness.wait_until(lambda: env.origin.requests_for("/icon.svg"), 10):
            env.fail("the start page did not probe /icon.svg")
        while time.monotonic() - started < 5:
            self.assertIsNone(env.screenshot(window).find_dark_button())
            time.sleep(0.5)
        env.wait_button(window, timeout=15)
        self.assertFalse(env.origin.requests_for("/app"))


class PolicyBlocksPlainHttpProbe(harness.ShellTest):
    def test_probe_never_reaches_a_plain_http_ip_origin(self):
        env = self.env
        env.origin.start()  # up, on 127.0.0.1:<port>, the origin of this program
        env.start_shell("zorvi-e2e-ip")
        window = env.wait_window()
        x, y = env.wait_button(window)
        env.click(window, x, y)
        time.sleep(2)
        self.assertIsNotNone(env.screenshot(window).find_dark_button())
        self.assertEqual(env.origin.requests, [])


if __name__ == "__main__":
    harness.main()
