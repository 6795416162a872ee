"""The desktop identity: the frozen global, the zorvi_shell cookie, nothing for iframes."""

import time

import harness

IDENTITY = f'{{"origin":"{harness.APP_ORIGIN}","platform":"linux","version":"0.1.1"}}'


class Identity(harness.ShellTest):
    def test_global_cookie_and_frames(self):
        env = self.env
        _, load = self.start_app()

        identity = load["identity"]
        self.assertTrue(identity["present"])
        self.assertEqual(identity["json"], IDENTITY)
        self.assertEqual(
            {k: identity[k] for k in ("writable", "configurable", "enumerable", "accessor")},
            {"writable": False, "configurable": False, "enumerable": False, "accessor": False})
        self.assertTrue(identity["frozen"])
        self.assertEqual(identity["after_tamper"], IDENTITY)
        self.assertTrue(identity["strict_assign_throws"])
        self.assertFalse(identity["in_keys"])
        self.assertIn("zorvi_shell=linux", load["cookie"].split("; "))

        frame = env.wait_report("frame", "/app/frame")
        self.assertEqual((frame["type"], frame["own"]), ("undefined", False))
        self.assertIn("zorvi_shell=linux", frame["cookie"])

        # A fresh profile: the first request has no cookie, the ones after the page ran do.
        first, *later = env.origin.requests_for("/app")
        self.assertNotIn("Cookie", first["headers"])
        self.assertTrue(later)
        for request in later:
            self.assertIn("zorvi_shell=linux", request["headers"].get("Cookie", ""), request)

        # A reload sends the cookie with the page request and runs the script again.
        count = env.report_count()
        env.run_js("/app", "setTimeout(() => location.reload(), 300);")  # after the result
        again = env.wait_report("load", "/app", after=count)
        self.assertEqual(again["identity"]["json"], IDENTITY)
        reload_request = [r for r in env.origin.requests_for("/app") if r["path"] == "/app"][-1]
        self.assertIn("zorvi_shell=linux", reload_request["headers"].get("Cookie", ""))

        # Stored host-only for localhost, not Secure over plain http, for one year.
        rows = harness.wait_until(
            lambda: [c for c in env.cookies() if c.get("name") == "zorvi_shell"], 15)
        if not rows:
            env.fail(f"zorvi_shell is not in the cookie database: {env.cookies()}")
        self.assertEqual(len(rows), 1, rows)
        # The start page and other origins get no cookie of their own.
        self.assertEqual({c["host"] for c in env.cookies()}, {"localhost"})
        cookie = rows[0]
        self.assertEqual((cookie["value"], cookie["host"], cookie["path"], cookie["isSecure"]),
                         ("linux", "localhost", "/", 0))
        days = (cookie["expiry"] - time.time()) / 86400
        self.assertTrue(364 < days <= 365.01, days)


if __name__ == "__main__":
    harness.main()
