"""Links and pop-ups: what stays in the shell, what goes to the default handler, child windows,
and the web view's own alert and confirm dialogs."""

import time

import harness

QUIET = 2  # seconds to wait for something that must not happen


def click_link(href, target=""):
    return (f"const a = document.createElement('a'); a.href = {href!r}; a.target = {target!r};"
            "a.textContent = 'link'; document.body.appendChild(a); a.click();")


class LinkTest(harness.ShellTest):
    def setUp(self):
        super().setUp()
        self.env.install_recorder()
        self.window, self.load = self.start_app()
        self.env.run_js("/app", "window.marker = 'still here';")

    def assert_page_stayed(self):
        self.assertEqual(self.env.run_js("/app", "return window.marker + ' ' + location.href;"),
                         "still here " + harness.APP_ORIGIN + "/app")

    def wait_opened(self, url):
        if not harness.wait_until(lambda: url in self.env.opened()):
            self.env.fail(f"{url} did not reach the default handler; got {self.env.opened()}")


class Links(LinkTest):
    def test_external_links_go_to_the_default_handler(self):
        env = self.env
        cases = [
            f"http://127.0.0.1:{harness.PORT}/elsewhere",  # another origin
            "https://example.invalid/page?q=1",
            harness.APP_ORIGIN + "/index.html",  # the app's origin, outside the app's paths
            "mailto:someone@example.invalid",
            "tel:+15550100",
        ]
        for url in cases:
            with self.subTest(url=url):
                env.run_js("/app", click_link(url))
                self.wait_opened(url)
                self.assert_page_stayed()
        time.sleep(QUIET)
        self.assertEqual(env.opened(), cases)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertFalse(env.origin.requests_for("/index.html"))
        self.assertFalse(env.origin.requests_for("/elsewhere"))

    def test_other_schemes_are_cancelled_silently(self):
        env = self.env
        log_before = env.log_text()
        for url in ("file:///etc/hostname", "ftp://example.invalid/file", "zorvi://open?path=/app"):
            with self.subTest(url=url):
                env.run_js("/app", click_link(url))
                time.sleep(QUIET)
                self.assert_page_stayed()
        self.assertEqual(env.opened(), [])
        self.assertEqual(env.log_text(), log_before)
        self.assertEqual(len(env.windows("Zorvi")), 1)


class Popups(LinkTest):
    def child_load(self, path, opener=True):
        load = self.env.wait_report("load", path)
        self.assertEqual(load["has_opener"], opener, load)
        if opener:
            self.assertEqual(load["opener_href"], harness.APP_ORIGIN + "/app")
        return load

    def test_app_popups_open_numbered_child_windows(self):
        env = self.env
        env.run_js("/app", "document.cookie = 'shared=from-main; Path=/';")
        self.assertTrue(env.run_js("/app", "return window.open('/app/one') !== null;"))
        child = env.window_by_role("child-1")
        self.assertEqual(env._name(child), "Zorvi")
        self.assertEqual(env.wait_size(child, (1024, 768)), (1024, 768))
        load = self.child_load("/app/one")
        self.assertIn("shared=from-main", load["cookie"].split("; "))
        self.assertIn("zorvi_shell=linux", load["cookie"].split("; "))
        self.assertEqual(env.run_js("/app/one", "return window.opener.marker;"), "still here")

        env.run_js("/app", "window.open('/app/two', '_blank', 'width=640,height=480');")
        second = env.window_by_role("child-2")
        self.assertEqual(env.wait_size(second, (640, 480)), (640, 480))
        self.child_load("/app/two")
        self.assertEqual(len(env.windows("Zorvi")), 3)
        self.assertEqual(env.opened(), [])

    def test_other_popups_open_no_window(self):
        env = self.env
        url = "https://example.invalid/popup"
        self.assertTrue(env.run_js("/app", f"return window.open({url!r}) === null;"))
        self.wait_opened(url)
        env.run_js("/app", "window.open('about:blank');")
        env.run_js("/app", "window.open(URL.createObjectURL("
                           "new Blob(['<p>blob</p>'], {type: 'text/html'})));")
        time.sleep(QUIET)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertEqual(env.opened(), [url])
        self.assert_page_stayed()

    def test_target_blank_links_behave_like_window_open(self):
        env = self.env
        env.run_js("/app", click_link("/app/blank", "_blank"))
        child = env.window_by_role("child-1")
        self.assertEqual(env.wait_size(child, (1024, 768)), (1024, 768))
        # target="_blank" implies rel="noopener" in the web platform.
        self.child_load("/app/blank", opener=False)
        url = "https://example.invalid/blank"
        env.run_js("/app", click_link(url, "_blank"))
        self.wait_opened(url)
        time.sleep(QUIET)
        self.assertEqual(len(env.windows("Zorvi")), 2)
        self.assert_page_stayed()


class RealClicks(LinkTest):
    def place_link(self, href):
        """Puts a link over the top-left of the page and returns a point inside it."""
        self.env.run_js("/app", "document.querySelectorAll('a.big').forEach(a => a.remove());"
                        "const a = document.createElement('a'); a.className = 'big';"
                        f"a.href = {href!r}; a.textContent = 'link';"
                        "a.style = 'position:fixed;left:0;top:0;width:300px;height:200px;"
                        "display:block;background:#00f';"
                        "document.body.appendChild(a);")
        time.sleep(0.5)
        return 150, 100

    def test_primary_click_on_an_external_link(self):
        url = "https://example.invalid/clicked"
        self.env.click(self.window, *self.place_link(url))
        self.wait_opened(url)
        self.assert_page_stayed()

    def test_a_flood_of_popups_without_a_click_hands_off_a_few_and_a_click_still_goes(self):
        env = self.env
        clicked = "https://example.invalid/clicked-after-the-flood"
        point = self.place_link(clicked)
        flood = "https://example.invalid/flood"
        env.run_js("/app", f"for (let i = 0; i < 1000; i++) window.open({flood!r});")
        # The user's click right after it is handed off once.
        env.click(self.window, *point)
        self.wait_opened(clicked)
        time.sleep(QUIET)
        opened = env.opened()
        self.assertEqual(opened.count(clicked), 1, opened)
        self.assertGreaterEqual(opened.count(flood), 1, opened)
        self.assertLessEqual(opened.count(flood), 5, opened)
        # The drops are counted in the log, a line a second at most.
        lines = [line for line in env.log_text().splitlines()
                 if "to the default handler that no user action started in the window main" in line]
        self.assertTrue(lines, env.log_text())
        dropped = sum(int(line.split("dropped ")[1].split()[0]) for line in lines)
        self.assertEqual(dropped, 1000 - opened.count(flood), lines)
        self.assertEqual(len(env.windows("Zorvi")), 1)

    def test_middle_and_ctrl_clicks_ask_for_a_new_window(self):
        env = self.env
        env.click(self.window, *self.place_link("/app/middle"), button=2)
        child = env.window_by_role("child-1")
        self.assertEqual(env.wait_size(child, (1024, 768)), (1024, 768))
        env.wait_report("load", "/app/middle")
        # Without a window manager the child opens over the main window: close it first.
        env.close_window(child)
        if not harness.wait_until(lambda: not [w for w in env.windows() if env.role(w) == "child-1"],
                                  harness.WAIT):
            env.fail("child-1 did not close")
        env.click(self.window, *self.place_link("/app/ctrl"), modifier="Control_L")
        env.window_by_role("child-2")
        env.wait_report("load", "/app/ctrl")
        self.assert_page_stayed()
        self.assertEqual(env.opened(), [])


class Dialogs(LinkTest):
    def answer(self, js, key):
        """Runs a dialog-opening script; it must block until the key dismisses the dialog."""
        env = self.env
        command = env.start_script("/app", js)
        self.assertIsNone(env.result_of(command, QUIET), "the page was not blocked by a dialog")
        env.key(self.window, key)
        result = env.result_of(command, harness.WAIT)
        if result is None:
            env.fail(f"{key} did not dismiss the dialog of {js!r}")
        return result.get("value")

    def test_alert_and_confirm_show_the_web_views_dialogs(self):
        self.assertEqual(self.answer("alert('hello'); return 'returned';", "Escape"), "returned")
        self.assertEqual(self.answer("const r = confirm('sure?'); return typeof r + ' ' + r;",
                                     "Escape"), "boolean false")
        self.assertEqual(self.answer("const r = confirm('sure?'); return typeof r + ' ' + r;",
                                     "Return"), "boolean true")
        self.assert_page_stayed()


if __name__ == "__main__":
    harness.main()
