"""Downloads: revealed in the file manager when complete, logged when interrupted."""

import os
import time
import urllib.parse

import harness


def download(path):
    # The click waits a moment: when a navigation turns into a download the web view stops the
    # page's loads in flight, which would swallow the script's own report.
    return (f"const a = document.createElement('a'); a.href = {path!r};"
            "document.body.appendChild(a); setTimeout(() => a.click(), 300);")


class Downloads(harness.ShellTest):
    def setUp(self):
        super().setUp()
        self.env.start_file_manager()
        self.window, _ = self.start_app()

    def wait_revealed(self, count):
        found = harness.wait_until(lambda: len(self.env.revealed()) >= count and
                                   self.env.revealed())
        if not found:
            self.env.fail(f"expected {count} revealed file(s), got {self.env.revealed()}")
        return found

    def revealed_paths(self):
        paths = []
        for uri in self.env.revealed():
            self.assertTrue(uri.startswith("file://"), uri)
            paths.append(urllib.parse.unquote(urllib.parse.urlsplit(uri).path))
        return paths

    def test_complete_download_is_revealed_and_interrupted_one_logged(self):
        env = self.env
        env.run_js("/app", download("/api/files/complete-1.txt"))
        self.wait_revealed(1)
        [path] = self.revealed_paths()
        self.assertEqual(os.path.dirname(path), env.downloads)
        self.assertEqual(os.path.basename(path), "complete-1.txt")
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(b"complete-1.txt\n"))
        self.assertNotIn("zorvi::downloads", env.log_text())

        url = harness.APP_ORIGIN + "/api/files/broken-1.bin"
        env.run_js("/app", download("/api/files/broken-1.bin"))
        env.wait_log(f"download of {url} did not finish")
        [line] = [l for l in env.log_text().splitlines() if "did not finish" in l]
        self.assertIn("[zorvi::downloads]", line)
        self.assertIn("[warn]", line.lower())
        time.sleep(1)
        self.assertEqual(len(env.revealed()), 1)

    def test_overlapping_downloads_of_one_url_are_each_revealed(self):
        env = self.env
        env.origin.gate.clear()
        env.run_js("/app", download("/api/files/gated-1.bin"))
        if not harness.wait_until(lambda: len(env.origin.requests_for("/api/files/gated")) >= 1):
            env.fail("the first download did not start")
        env.run_js("/app", download("/api/files/gated-1.bin"))
        if not harness.wait_until(lambda: len(env.origin.requests_for("/api/files/gated")) >= 2):
            env.fail("the second download did not start")
        time.sleep(1)
        env.origin.gate.set()
        self.wait_revealed(2)
        paths = self.revealed_paths()
        self.assertEqual(len(set(paths)), 2, paths)
        for path in paths:
            self.assertEqual(os.path.getsize(path), os.path.getsize(paths[0]))
        self.assertNotIn("did not finish", env.log_text())

    def test_download_in_a_child_window(self):
        env = self.env
        env.run_js("/app", "window.open('/app/child');")
        env.wait_report("load", "/app/child")
        env.run_js("/app/child", download("/api/files/complete-child.txt"))
        self.wait_revealed(1)
        [path] = self.revealed_paths()
        self.assertEqual(os.path.basename(path), "complete-child.txt")

    def test_download_outlives_the_child_window_that_started_it(self):
        env = self.env
        env.origin.gate.clear()
        env.run_js("/app", "window.open('/app/child');")
        env.wait_report("load", "/app/child")
        child = env.window_by_role("child-1")
        env.run_js("/app/child", download("/api/files/gated-child.bin"))
        # Closed before its answer came, the page's load would just stop: wait for the download.
        if not harness.wait_until(lambda: "gated-child.bin" in os.listdir(env.downloads)):
            env.fail("the download did not start")
        env.close_window(child)
        if not harness.wait_until(lambda: len(env.windows()) == 1):
            env.fail("the child window did not close")
        env.origin.gate.set()
        self.wait_revealed(1)
        [path] = self.revealed_paths()
        self.assertEqual(os.path.basename(path), "gated-child.bin")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), (b"gated-child.bin\n") * (64 * 1024 // 16))
        self.assertNotIn("zorvi::downloads", env.log_text())

    def test_an_over_long_name_is_shortened_keeping_its_extension(self):
        env = self.env
        name = "complete-" + "x" * 287 + ".txt"  # 300 characters
        env.run_js("/app", download("/api/files/" + name))
        self.wait_revealed(1)
        [path] = self.revealed_paths()
        self.assertEqual(os.path.dirname(path), env.downloads)
        # 255 bytes with the ".wkdownload" that the web view adds while the file is incomplete.
        self.assertEqual(os.path.basename(path), name[:240] + ".txt")
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(name.encode() + b"\n"))
        self.assertNotIn("zorvi::downloads", env.log_text())

    def test_a_download_failing_before_its_destination_is_logged(self):
        env = self.env
        # With the download attribute the web view starts a download before any answer.
        env.run_js("/app", "const a = document.createElement('a'); a.download = 'x.bin';"
                   "a.href = '/api/files/dropped-1.bin'; document.body.appendChild(a);"
                   "setTimeout(() => a.click(), 300);")
        env.wait_log(f"download of {harness.APP_ORIGIN}/api/files/dropped-1.bin did not finish")
        self.assertEqual(self.env.revealed(), [])


if __name__ == "__main__":
    harness.main()
