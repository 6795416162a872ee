"""The main window: title, size, start page to /app, history, and closing it."""

import json
import os
import signal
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

    def test_session_end_ends_like_closing_the_last_window(self):
        # Sign-out and shutdown end the session's programs with SIGTERM (a closed terminal with
        # SIGHUP): the exit event still runs, so the window state is saved, and the code is 0.
        state_path = os.path.join(self.env.config_home, harness.IDENTIFIER, ".window-state.json")
        self.env.origin.start()
        for session_end in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=session_end.name):
                if os.path.exists(state_path):
                    os.remove(state_path)
                reports = self.env.report_count()
                self.env.start_shell()
                self.env.wait_window()
                self.env.wait_report("load", "/app", after=reports)
                self.env.shell.send_signal(session_end)
                self.assertEqual(self.env.wait_exit(), 0)
                with open(state_path) as f:
                    self.assertIn("main", json.load(f))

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
