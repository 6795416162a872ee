"""Deep links on the command line of the launch that starts the shell, and rejected links."""

import time

import harness

QUIET = 2  # seconds to wait for something that must not happen


class LaunchLinks(harness.ShellTest):
    def launch(self, *args):
        self.env.origin.start()
        self.env.start_shell(args=args)
        return self.env.wait_window()

    def test_link_as_only_argument_opens_and_navigates_the_main_window(self):
        env = self.env
        self.launch("zorvi://open?path=/app/x%3Fy%3D1")
        load = env.wait_report("load", "/app/x?y=1")
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app/x?y=1")
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertNotIn("ignored deep link", env.log_text())

    def test_link_with_another_argument_is_not_acted_on(self):
        env = self.env
        self.launch("zorvi://open?path=/app/x", "--more")
        load = env.wait_report("load", "/app")
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")
        time.sleep(QUIET)
        self.assertFalse(env.origin.requests_for("/app/x"))
        self.assertNotIn("deep link", env.log_text())

    def test_rejected_link_is_logged_and_the_start_page_goes_on(self):
        env = self.env
        link = "zorvi://open?path=/app/../settings#frag"
        self.launch(link)
        env.wait_log(f"[zorvi::deep_link][WARN] ignored deep link {link}")
        env.wait_report("load", "/app")
        self.assertFalse(env.origin.requests_for("/settings"))


class SecondRoadLinks(harness.ShellTest):
    def test_rejected_links_from_a_second_launch_are_logged(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        for link in ("zorvi://OPEN?path=/app", "zorvi://open?path=//other/app"):
            with self.subTest(link=link):
                proc = env._spawn("second", [harness.program_path("zorvi-e2e"), link])
                self.assertEqual(proc.wait(10), 0)
                env.wait_log(f"ignored deep link {link}")
        self.assertEqual(len(env.windows("Zorvi")), 1)


if __name__ == "__main__":
    harness.main()
