"""The start page's offline notice, "Try again", and the policy that blocks the probe; the notice
in place of an application page that fails to load."""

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


class FailedApplicationPages(harness.ShellTest):
    def set_reset(self, *paths):
        with self.env.origin.lock:
            self.env.origin.reset_paths = set(paths)

    def requests(self, path):
        return [r for r in self.env.origin.requests_for(path) if r["path"] == path]

    def test_a_reset_after_a_good_probe_shows_the_notice_and_try_again_loads_the_page(self):
        env = self.env
        self.set_reset("/app")
        env.origin.start()
        env.start_shell()
        window = env.wait_window()
        x, y = env.wait_button(window)
        self.assertEqual(len(env.origin.requests_for("/icon.svg")), 1)
        # Nothing tries again by itself. (The HTTP library repeats a request once on its own when
        # a reused connection is reset.)
        tried = len(self.requests("/app"))
        time.sleep(2)
        self.assertEqual(len(self.requests("/app")), tried)

        # Still failing: the attempt ends on the notice again.
        env.click(window, x, y)
        if not harness.wait_until(lambda: len(self.requests("/app")) > tried):
            env.fail("Try again did not load /app")
        env.wait_button(window)

        self.set_reset()
        env.click(window, x, y)
        load = env.wait_report("load", "/app")
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")

        # A later page of the application fails the same way, and comes back the same way.
        self.set_reset("/app/later")
        env.start_script("/app", "location.href = '/app/later?x=1';")
        x, y = env.wait_button(window)
        self.set_reset()
        env.click(window, x, y)
        env.wait_report("load", "/app/later?x=1")

    def test_a_slow_page_is_left_alone(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        window = env.wait_window()
        env.wait_report("load", "/app")
        started = time.monotonic()
        env.start_script("/app", "location.href = '/app/slow?delay_ms=3000';")
        while time.monotonic() - started < 2.5:
            self.assertIsNone(env.screenshot(window).find_dark_button())
            time.sleep(0.3)
        env.wait_report("load", "/app/slow?delay_ms=3000")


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
