"""The main window: title, size, start page to /app, history, and closing it."""

import time

import harness


class MainWindow(harness.ShellTest):
    def test_opens_at_its_size_and_reaches_app(self):
        window, load = self.start_app()
        env = self.env
        self.assertEqual(env.wait_size(window, (1280, 832)), (1280, 832))
        self.assertEqual(env.min_size(window), (800, 560))
        self.assertEqual((load["width"], load["height"]), (1280, 832))
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")
        self.assertEqual(len(env.origin.requests_for("/icon.svg")), 1)

        # The start page replaced itself: it is not in the history, and going back stays here.
        self.assertEqual(load["history_length"], 1)
        env.run_js("/app", "window.marker = 'first document';")
        env.run_js("/app", "history.back();")
        time.sleep(2)
        self.assertEqual(env.run_js("/app", "return window.marker + ' ' + location.href;"),
                         "first document " + harness.APP_ORIGIN + "/app")
        self.assertEqual(len(env.origin.requests_for("/icon.svg")), 1)
        self.assertEqual(len(env.windows("Zorvi")), 1)

    def test_closing_the_only_window_exits_with_0(self):
        window, _ = self.start_app()
        self.env.close_window(window)
        self.assertEqual(self.env.wait_exit(), 0)


class ErrorStatusCountsAsReachable(harness.ShellTest):
    def check(self, status):
        self.env.origin.icon_status = status
        _, load = self.start_app()
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app")
        self.assertEqual(len(self.env.origin.requests_for("/icon.svg")), 1)

    def test_icon_404(self):
        self.check("404")

    def test_icon_500(self):
        self.check("500")


if __name__ == "__main__":
    harness.main()
