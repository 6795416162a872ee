"""Top-level navigations that the policy sends out or cancels never leave the shell, whatever
starts them; frames follow their own links and forms; only the application may ask for
credentials.

Each target is checked against what really happened: what the outside origin received (it records
every connection), what the recording default handler was given, the cookies stored, the windows
on screen, and the page the window shows afterwards."""

import json
import time
import urllib.parse

import harness
import outside as fixture_outside

QUIET = 2  # seconds to wait for something that must not happen
SETTLE = 1  # seconds for a cancelled navigation that leaves no trace

FRAME = "document.querySelector('iframe')"


def form(method, target):
    return (f"const f = document.createElement('form'); f.method = {method!r};"
            f"f.action = {target}; const i = document.createElement('input'); i.name = 'q';"
            "i.value = 'v'; f.appendChild(i); document.body.appendChild(f); f.submit();")


# Each kind of navigation of the top-level document, as a script run in /app given the target as a
# JavaScript string literal.
KINDS = {
    "link": lambda t: (f"const a = document.createElement('a'); a.href = {t};"
                       "document.body.appendChild(a); a.click();"),
    "form GET": lambda t: form("get", t),
    "form POST": lambda t: form("post", t),
    "location.href": lambda t: f"location.href = {t};",
    "location.assign": lambda t: f"location.assign({t});",
    "location.replace": lambda t: f"location.replace({t});",
    "meta refresh": lambda t: ("const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                               f"m.content = '0;url=' + {t}; document.head.appendChild(m);"),
    "top.location from a frame": lambda t: (
        f"{FRAME}.contentWindow.eval('top.location.href = ' + JSON.stringify({t}));"),
    "target=_top link in a frame": lambda t: (
        f"const d = {FRAME}.contentDocument; const a = d.createElement('a'); a.href = {t};"
        "a.target = '_top'; d.body.appendChild(a); a.click();"),
    "server redirect of an app URL": lambda t: (
        f"location.href = '/app/redirect?to=' + encodeURIComponent({t});"),
}


def center_is_blank(env, window):
    """True while the middle of the window is plain white: no dialog drawn over the page."""
    shot = env.screenshot(window)
    cx, cy = shot.width // 2, shot.height // 2
    return all(shot.pixel(x, y) == (255, 255, 255)
               for x in range(cx - 200, cx + 200, 8) for y in range(cy - 100, cy + 100, 8))


class NavigationTest(harness.ShellTest):
    def setUp(self):
        super().setUp()
        self.outside = fixture_outside.Outside()
        self.addCleanup(self.outside.stop)
        self.env.install_recorder()
        self.window, _ = self.start_app()
        self.mark_page()

    def mark_page(self):
        self.env.run_js("/app", "window.marker = 'still here';")

    def assert_page_stayed(self, what=""):
        self.assertEqual(self.env.run_js("/app", "return window.marker + ' ' + location.href;"),
                         "still here " + harness.APP_ORIGIN + "/app", what)

    def assert_outside_received_nothing(self):
        connections, requests = self.outside.received()
        self.assertEqual((connections, requests), ([], []))

    def wait_opened(self, count, what):
        if not harness.wait_until(lambda: len(self.env.opened()) >= count):
            self.env.fail(f"{what}: nothing reached the default handler; got {self.env.opened()}")


# WebKit ends the page's process when a top-level document is redirected to a file URL (before any
# hook sees the redirect); the window then brings back the application.
ENDS_THE_PAGE_PROCESS = {("server redirect of an app URL", "file"), ("history", "file")}


class TopLevel(NavigationTest):
    def targets(self):
        """(name, URL, handed to the default handler)."""
        outside = f"127.0.0.1:{self.outside.port}"
        return [
            ("outside https", f"https://127.0.0.1:{self.outside.tls_port}/page", True),
            ("outside answering 401", f"http://{outside}/private", True),
            ("outside host that does not resolve", "http://nowhere.invalid/page", True),
            ("mailto", "mailto:someone@example.invalid", True),
            ("file", "file:///etc/hostname", False),
            ("app path outside the prefixes", harness.APP_ORIGIN + "/index.html", True),
            ("shell.localhost over http", f"http://shell.localhost:{harness.PORT}/", True),
        ]

    def test_every_kind_to_every_target_is_stopped_before_its_request(self):
        env = self.env
        expected = []
        for name, url, handed in self.targets():
            for kind, script in KINDS.items():
                with self.subTest(kind=kind, target=name):
                    # Not run_js: where WebKit has started a navigation that is then refused, the
                    # page's loads in flight, the script's answer among them, are cancelled.
                    count = env.report_count()
                    env.start_script("/app", script(json.dumps(url)))
                    if (kind, name) in ENDS_THE_PAGE_PROCESS:
                        self.wait_restored(count, f"{kind} to {name}")
                        continue
                    if handed:
                        expected.append((kind, url))
                        self.wait_opened(len(expected), f"{kind} to {name}")
                    else:
                        time.sleep(SETTLE)
                    self.assert_page_stayed(f"{kind} to {name}")
            with self.subTest(kind="history", target=name):
                self.history_case(name, url)
                if handed:
                    expected.append(("history", url))
                    self.wait_opened(len(expected), f"history to {name}")

        time.sleep(QUIET)
        opened = env.opened()
        self.assertEqual(len(opened), len(expected), opened)
        for (kind, url), got in zip(expected, opened):
            # Forms add their query ("?q=v" for GET); every other kind hands over the URL itself.
            self.assertEqual(got.split("?")[0] if kind.startswith("form") else got, url, kind)
        self.assert_outside_received_nothing()
        self.assertFalse(env.origin.requests_for("/index.html"))
        self.assertFalse([r for r in env.origin.requests
                          if r["headers"].get("Host", "").startswith("shell.localhost")])
        self.assertEqual({c["host"] for c in env.cookies()}, {"localhost"})
        self.assertEqual(len(env.windows()), 1)
        self.assertTrue(center_is_blank(env, self.window), "a dialog is on screen")

    def wait_restored(self, count, what):
        """The application is back in the window after WebKit ended the page's process."""
        self.env.wait_report("load", "/app", after=count)
        self.mark_page()
        self.assert_page_stayed(what)

    def history_case(self, name, url):
        """history.go(0) of an app page whose server now redirects to the target.

        Back and forward come from WebKit's back-forward cache here, without a request.
        """
        env = self.env
        n = len(env.origin.flipped) + 1
        page = f"/app/flip/{n}?to={urllib.parse.quote(url, safe='')}"
        count = env.report_count()
        env.run_js("/app", f"setTimeout(() => {{ location.href = {json.dumps(page)}; }}, 100);")
        env.wait_report("load", page, after=count)
        env.run_js(page, "window.marker = 'flip';")
        count = env.report_count()
        env.start_script(page, "history.go(0);")
        if not harness.wait_until(lambda: len(env.origin.requests_for(f"/app/flip/{n}")) > 1, 10):
            env.fail(f"history to {name}: the page was not requested again")
        if ("history", name) in ENDS_THE_PAGE_PROCESS:
            # The page comes back and is redirected again; then the start page leads to /app.
            return self.wait_restored(count, f"history to {name}")
        time.sleep(SETTLE)
        self.assertEqual(env.run_js(page, "return window.marker + ' ' + location.href;"),
                         f"flip {harness.APP_ORIGIN}{page}", f"history to {name}")
        count = env.report_count()
        env.start_script(page, "location.href = '/app';")
        env.wait_report("load", "/app", after=count)
        self.mark_page()


class PageLoads(NavigationTest):
    def test_a_refused_link_or_form_leaves_the_pages_loads_running(self):
        env = self.env
        clicks = {
            "link": ("const a = document.createElement('a'); a.href = 'mailto:a@example.invalid';"
                     "document.body.appendChild(a); a.click();"),
            "form": ("const f = document.createElement('form'); f.method = 'post';"
                     "f.action = 'https://example.invalid/form';"
                     "const b = document.createElement('button'); f.appendChild(b);"
                     "document.body.appendChild(f); b.click();"),
        }
        for what, click in clicks.items():
            # /app has a frame: the top-level document's own click tells the two apart.
            result = env.run_js("/app", "const load = fetch('/app/slow?delay_ms=1500').then("
                                        "(r) => 'ok ' + r.status, (e) => 'failed ' + e);"
                                        "await new Promise((r) => setTimeout(r, 200));"
                                        f"{click} return await load;")
            self.assertEqual(result, "ok 200", what)
        self.assertEqual(env.opened(), ["mailto:a@example.invalid", "https://example.invalid/form"])
        self.assert_page_stayed()


class Frames(NavigationTest):
    def test_a_cross_origin_frame_follows_its_links_and_posts_its_forms(self):
        env = self.env
        nest = f"http://127.0.0.1:{self.outside.port}/nest?depth=3"
        env.run_js("/app", "const f = document.createElement('iframe');"
                           f"f.src = {json.dumps(nest)}; document.body.appendChild(f);")

        def posted():
            return [r for r in self.outside.received()[1] if r["path"] == "/frame/post"]

        if not harness.wait_until(posted):
            env.fail(f"the frame's form did not arrive: {self.outside.received()[1]}")
        time.sleep(QUIET)
        paths = [(r["method"], r["path"]) for r in self.outside.received()[1]]
        self.assertEqual(paths, [("GET", "/nest?depth=3"), ("GET", "/nest?depth=2"),
                                 ("GET", "/nest?depth=1"), ("GET", "/nest?depth=0"),
                                 ("GET", "/frame"), ("GET", "/frame/next"),
                                 ("POST", "/frame/post")])
        self.assertEqual(posted()[0]["body"], "note=kept+intact")
        self.assertEqual(env.opened(), [])
        self.assertEqual(len(env.windows()), 1)
        self.assert_page_stayed()


class FramesOfAPageWithout(harness.ShellTest):
    def test_a_link_clicked_in_a_new_blank_frame_is_the_frames(self):
        env = self.env
        outside = fixture_outside.Outside()
        self.addCleanup(outside.stop)
        env.install_recorder()
        self.start_app()
        count = env.report_count()
        env.start_script("/app", "location.href = '/app/plain';")
        env.wait_report("load", "/app/plain", after=count)
        page = f"http://127.0.0.1:{outside.port}/page"
        env.run_js("/app/plain", "const f = document.createElement('iframe');"
                                 "document.body.appendChild(f); const d = f.contentDocument;"
                                 f"const a = d.createElement('a'); a.href = {json.dumps(page)};"
                                 "d.body.appendChild(a); a.click();")
        if not harness.wait_until(lambda: outside.received()[1]):
            env.fail("the frame did not follow its link")
        time.sleep(QUIET)
        self.assertEqual([r["path"] for r in outside.received()[1]], ["/page"])
        self.assertEqual(env.opened(), [])
        self.assertEqual(env.run_js("/app/plain", "return location.href;"),
                         harness.APP_ORIGIN + "/app/plain")


# Where frames and links go on the page for real clicks: a frame of 600 x 320 at the top left, and
# the top-level document's own elements beside it.
FRAME_BOX = "position:fixed;left:0;top:0;width:600px;height:320px;border:0;z-index:10"
BESIDE_TOP = (850, 75)
BESIDE_BOTTOM = (850, 245)


def box(left, top, width=300, height=150):
    return (f"position:fixed;left:{left}px;top:{top}px;width:{width}px;height:{height}px;"
            "display:block;margin:0;border:0;z-index:10")


class FrameClicks(NavigationTest):
    """Real clicks in frames that run no script, and in the top-level document, whose target is a
    frame: each as the page's only frame (/app/plain) and beside another (/app and its frame)."""

    PAGES = {"only frame": "/app/plain", "beside another frame": "/app"}

    def outside_url(self, path):
        return f"http://127.0.0.1:{self.outside.port}{path}"

    def open_page(self, path):
        if path != "/app":
            count = self.env.report_count()
            self.env.start_script("/app", f"location.href = {json.dumps(path)};")
            self.env.wait_report("load", path, after=count)
        self.env.run_js(path, "window.marker = 'still here';")

    def back_to_app(self, path):
        count = self.env.report_count()
        self.env.start_script(path, "location.href = '/app';")
        self.env.wait_report("load", "/app", after=count)
        self.mark_page()

    def add_frame(self, path, src, attributes=""):
        self.env.run_js(path, f"const f = document.createElement('iframe'); {attributes}"
                              f"f.style = {json.dumps(FRAME_BOX)}; f.src = {json.dumps(src)};"
                              "document.body.appendChild(f);")

    def wait_request(self, method, path, what):
        def found():
            return [r for r in self.outside.received()[1]
                    if r["method"] == method and r["path"] == path]

        requests = harness.wait_until(found)
        if not requests:
            self.env.fail(f"{what}: no {method} {path} reached the frame's origin; it got "
                          f"{[(r['method'], r['path']) for r in self.outside.received()[1]]}")
        return requests[-1]

    def click(self, point):
        time.sleep(0.5)  # the frame or link drawn
        self.env.click(self.window, *point)

    def assert_nothing_handed_off(self, path, what):
        time.sleep(SETTLE)
        self.assertEqual(self.env.opened(), [], what)
        self.assertEqual(self.env.run_js(path, "return window.marker + ' ' + location.href;"),
                         "still here " + harness.APP_ORIGIN + path, what)

    def frame_follows_its_link_and_posts_its_form(self, path, query, what):
        self.wait_request("GET", "/clickable" + query, what)
        self.click(fixture_outside.CLICKABLE_LINK)
        self.wait_request("GET", "/clickable/next" + query, what)
        self.click(fixture_outside.CLICKABLE_BUTTON)
        posted = self.wait_request("POST", "/frame/post" + query, what)
        self.assertEqual(posted["body"], "note=kept+intact", what)
        self.assert_nothing_handed_off(path, what)

    def test_frames_that_run_no_script_follow_their_links_and_post_their_forms(self):
        frames = {
            "sandboxed without scripts": ("", "f.sandbox = 'allow-forms';"),
            "served with a CSP sandbox": ("?csp=1", ""),
        }
        for where, path in self.PAGES.items():
            for kind, (query, attributes) in frames.items():
                what = f"{kind}, {where}"
                with self.subTest(frame=kind, page=where):
                    self.open_page(path)
                    self.add_frame(path, self.outside_url("/clickable" + query), attributes)
                    self.frame_follows_its_link_and_posts_its_form(path, query, what)
                    # Each of them the frame's own.
                    self.assertEqual({r["headers"].get("Sec-Fetch-Dest")
                                      for r in self.outside.received()[1]}, {"iframe"}, what)
                    self.back_to_app(path)
                    with self.outside.lock:
                        self.outside.requests.clear()

    def test_links_and_forms_aimed_at_a_frame_by_the_base_target_load_there(self):
        for where, path in self.PAGES.items():
            with self.subTest(page=where):
                self.open_page(path)
                self.add_frame(path, self.outside_url("/page"), "f.name = 'f1';")
                self.wait_request("GET", "/page", where)
                link, action = self.outside_url("/page?by-base"), self.outside_url("/frame/post")
                self.env.run_js(path, "const b = document.createElement('base'); b.target = 'f1';"
                                      "document.head.appendChild(b);"
                                      "const a = document.createElement('a');"
                                      f"a.href = {json.dumps(link)}; a.textContent = 'link';"
                                      f"a.style = {json.dumps(box(700, 0))};"
                                      "document.body.appendChild(a);"
                                      "const f = document.createElement('form'); f.method = 'post';"
                                      f"f.action = {json.dumps(action)};"
                                      "f.innerHTML = '<input type=hidden name=note value=\"kept "
                                      "intact\"><button>post</button>';"
                                      f"f.lastChild.style = {json.dumps(box(700, 170))};"
                                      "document.body.appendChild(f);")
                self.click(BESIDE_TOP)
                self.wait_request("GET", "/page?by-base", where)
                self.click(BESIDE_BOTTOM)
                posted = self.wait_request("POST", "/frame/post", where)
                self.assertEqual(posted["body"], "note=kept+intact", where)
                self.assert_nothing_handed_off(path, where)
                self.back_to_app(path)
                with self.outside.lock:
                    self.outside.requests.clear()

    def test_a_click_the_page_cancelled_leaves_the_next_click_to_the_frame(self):
        for where, path in self.PAGES.items():
            with self.subTest(page=where):
                self.open_page(path)
                self.add_frame(path, self.outside_url("/clickable"), "f.sandbox = 'allow-forms';")
                self.wait_request("GET", "/clickable", where)
                # The top-level document's link to the frame's next page, which the page cancels.
                target = self.outside_url("/clickable/next")
                self.env.run_js(path, "const a = document.createElement('a');"
                                      f"a.href = {json.dumps(target)}; a.textContent = 'cancelled';"
                                      f"a.style = {json.dumps(box(700, 0))};"
                                      "a.addEventListener('click', (e) => e.preventDefault());"
                                      "document.body.appendChild(a);")
                self.click(BESIDE_TOP)
                time.sleep(SETTLE)
                self.assertFalse([r for r in self.outside.received()[1]
                                  if r["path"] == "/clickable/next"], where)
                self.click(fixture_outside.CLICKABLE_LINK)
                self.wait_request("GET", "/clickable/next", where)
                self.assert_nothing_handed_off(path, where)
                self.back_to_app(path)
                with self.outside.lock:
                    self.outside.requests.clear()


class ProcessEnd(NavigationTest):
    def test_a_blob_document_whose_process_ends_gives_way_to_the_start_location(self):
        env = self.env
        probes = len(env.origin.requests_for("/icon.svg"))
        # WebKit ends the page's process when its top-level document is redirected to a file URL.
        redirect = (harness.APP_ORIGIN + "/app/redirect?to="
                    + urllib.parse.quote("file:///etc/hostname"))
        blob = ("<!doctype html><p>blob</p><script>setTimeout(() => { location.href = "
                f"{json.dumps(redirect)}; }}, 300);</script>")
        count = env.report_count()
        env.start_script("/app", "location.href = URL.createObjectURL("
                                 f"new Blob([{json.dumps(blob)}], {{type: 'text/html'}}));")
        if not harness.wait_until(lambda: env.origin.requests_for("/app/redirect")):
            env.fail("the blob: document did not load")
        # The blob: URL means nothing to a new process: the start page comes, and leads to /app.
        env.wait_report("load", "/app", after=count)
        self.assertEqual(len(env.origin.requests_for("/icon.svg")), probes + 1)
        self.assertEqual(env.opened(), [])
        self.assert_outside_received_nothing()


class WithoutAGuard(harness.ShellTest):
    def test_a_web_process_without_a_working_guard_shows_no_page_of_the_web(self):
        env = self.env
        outside = fixture_outside.Outside()
        self.addCleanup(outside.stop)
        env.install_recorder()
        program = env.unguarded_copy()
        env.origin.start()
        # Started with a deep link whose page the application redirects to the outside origin.
        page = "/app/redirect?to=" + urllib.parse.quote(f"http://127.0.0.1:{outside.port}/page")
        env.start_shell(program, ["zorvi://open?path=" + urllib.parse.quote(page, safe="")])
        window = env.wait_window()
        x, y = env.wait_button(window)  # the start page's offline notice
        env.wait_log("the window main refuses every page from the web: its web process did not "
                     "connect to the navigation guard")
        # "Try again" reaches the application's origin, and its page is refused again.
        probes = len(env.origin.requests_for("/icon.svg"))
        env.click(window, x, y)
        if not harness.wait_until(lambda: len(env.origin.requests_for("/icon.svg")) > probes):
            env.fail("Try again did not probe the application's origin")
        env.wait_button(window)
        time.sleep(QUIET)
        self.assertEqual(env.origin.requests_for("/app"), [])
        self.assertEqual(outside.received(), ([], []))
        self.assertEqual(env.opened(), [])
        self.assertEqual(env.log_text().count("refuses every page from the web"), 1)


class Authentication(NavigationTest):
    def frame(self, src):
        self.env.run_js("/app", "const f = document.createElement('iframe');"
                                f"f.src = {json.dumps(src)}; document.body.appendChild(f);")

    def test_only_the_application_origin_may_ask_for_credentials(self):
        env = self.env
        self.frame(f"http://127.0.0.1:{self.outside.port}/private")
        if not harness.wait_until(lambda: self.outside.received()[1]):
            env.fail("the frame did not load")
        time.sleep(QUIET)
        self.assertTrue(center_is_blank(env, self.window), "a dialog is on screen")

        # The same challenge from the application's origin gets the web view's dialog.
        self.frame("/app/private")
        if not harness.wait_until(lambda: not center_is_blank(env, self.window)):
            env.fail("no dialog for the application's own challenge")
        self.assertEqual(len(env.origin.requests_for("/app/private")), 1)
        self.assertEqual(env.opened(), [])
        self.assertEqual(len(env.windows()), 1)


if __name__ == "__main__":
    harness.main()
