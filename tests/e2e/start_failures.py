"""Start-up failures abort without a window; a normal run writes its log file."""

import os

import harness


class StartFailures(harness.ShellTest):
    def assert_aborts_without_window(self, message):
        env = self.env
        seen = []

        def exited():
            seen.extend(env.windows())
            return env.shell.poll() is not None

        if not harness.wait_until(exited, harness.WAIT):
            env.fail("the shell did not stop")
        code = env.shell.returncode
        self.assertLess(code, 0, f"expected an abnormal end, got exit code {code}")
        self.assertIn(message, env.output("stderr"))
        self.assertEqual(seen, [])

    def test_unparsable_app_url(self):
        self.env.start_shell("zorvi-e2e-bad-url")
        self.assert_aborts_without_window("ZORVI_APP_URL must be an absolute URL")

    def test_file_where_the_log_folder_should_be(self):
        folder = os.path.join(self.env.data_home, harness.IDENTIFIER)
        os.makedirs(folder)
        with open(os.path.join(folder, "logs"), "w") as f:
            f.write("not a folder\n")
        self.env.origin.start()
        self.env.start_shell()
        self.assert_aborts_without_window("error while building Zorvi")

    def test_normal_run_writes_the_log_file(self):
        window, _ = self.start_app()
        self.env.close_window(window)
        self.assertEqual(self.env.wait_exit(), 0)
        self.assertTrue(os.path.isfile(self.env.log_path), self.env.log_path)


if __name__ == "__main__":
    harness.main()
