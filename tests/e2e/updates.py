"""End-to-end: the update thread against an HTTPS fixture origin.

The test build zorvi-e2e-updates trusts the test-only key under fixtures/keys and has the origin
https://localhost:<ZORVI_E2E_PORT + 1>; zorvi-e2e-no-key has the same origin and no key. The
fixture origin here serves a signed release 1.4.0 for "linux-x86_64" whose package is a ZIP
holding setup.exe, a shell script that records its arguments. Its test CA
(made with openssl at test time) reaches the updater through SSL_CERT_FILE; WebKit does not trust
it, so the start page shows the offline notice, which does not matter here.
"""

import base64
import http.server
import io
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import zipfile

import harness  # re-runs this script under Debian's python3 when needed

sys.path.insert(0, os.path.join(os.path.dirname(harness.HERE), "fixtures"))
from test_certs import make_certs  # noqa: E402

UPDATE_PORT = harness.UPDATE_PORT
ENDPOINT = "/api/desktop/releases/latest"
KEYS = os.path.join(harness.HERE, "fixtures", "keys")
FIRST_DELAY = 10
# Lists what the accessibility bus shows of each alert (the message dialogs): role and name of
# its labels and buttons, in order, as JSON. Runs under Debian's python3 (gi, Atspi).
ALERT_PROBE = r"""
import json, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def walk(node, found, inside, depth=0):
    if node is None or depth > 14:
        return
    try:
        role, name = node.get_role_name(), node.get_name()
        count = node.get_child_count()
    except Exception:
        return
    inside = inside or role == "alert"
    if inside and role in ("label", "push button") and name:
        found.append([role, name])
    for i in range(count):
        try:
            walk(node.get_child_at_index(i), found, inside, depth + 1)
        except Exception:
            pass

found = []
walk(Atspi.get_desktop(0), found, False)
print(json.dumps(found))
"""
# The name the shell gives its update thread.
UPDATE_THREAD = "zorvi-updates"
INSECURE = ("update check failed: The configured updater endpoint must use a secure protocol "
            "like `https`.")


class ReleaseOrigin:
    """A loopback HTTPS origin serving one release; records when each path was asked for."""

    def __init__(self, folder, argv_file):
        self.folder = folder
        self.requests = []  # (monotonic time, path)
        self.lock = threading.Lock()
        self.package = self._package(argv_file)
        signature = self._sign(self.package, "1.4.0")
        self.manifest = json.dumps({
            "version": "v1.4.0",
            "notes": "fixture release",
            "pub_date": "2026-01-02T03:04:05Z",
            "platforms": {"linux-x86_64": {
                "url": f"https://localhost:{UPDATE_PORT}/download/Zorvi-1.4.0.zip",
                "signature": signature}},
        }).encode()
        _, cert, key = make_certs(os.path.join(folder, "tls"))
        self.ca = os.path.join(folder, "tls", "ca.pem")
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with origin.lock:
                    origin.requests.append((time.monotonic(), self.path))
                if self.path == ENDPOINT:
                    self._send(200, origin.manifest, "application/json")
                elif self.path == "/download/Zorvi-1.4.0.zip":
                    self._send(200, origin.package, "application/zip")
                else:
                    self._send(404, b"", "text/plain")

            def _send(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _package(self, argv_file):
        # One argument a line; written under another name first so a reader never sees half.
        script = (f'#!/bin/sh\nprintf "%s\\n" "$@" > "{argv_file}.part"\n'
                  f'mv "{argv_file}.part" "{argv_file}"\n')
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            info = zipfile.ZipInfo("setup.exe")
            info.external_attr = 0o755 << 16
            archive.writestr(info, script)
        return buffer.getvalue()

    def _sign(self, data, version):
        package = os.path.join(self.folder, "package.zip")
        with open(package, "wb") as f:
            f.write(data)
        comment = f"timestamp:1767323045\tfile:Zorvi-{version}.zip\tversion:{version}"
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "test-only-updater.key"),
                        "-m", package, "-x", package + ".minisig", "-t", comment],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(package + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def first_request(self, path):
        with self.lock:
            for at, asked in self.requests:
                if asked == path:
                    return at
        return None

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class UpdateTest(harness.ShellTest):
    def serve_release(self):
        env = self.env
        self.argv_file = os.path.join(env.tmp, "installer-argv.txt")
        self.release = ReleaseOrigin(env._dir("release"), self.argv_file)
        self.addCleanup(self.release.stop)
        env.env["SSL_CERT_FILE"] = self.release.ca
        env.env["TMPDIR"] = env._dir("tmp")

    def update_threads(self):
        """How many threads of the shell carry the update thread's name."""
        task = f"/proc/{self.env.shell.pid}/task"
        names = []
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "comm")) as f:
                    names.append(f.read().strip())
            except OSError:
                pass  # the thread ended meanwhile
        return names.count(UPDATE_THREAD)

    def start_release_shell(self):
        env = self.env
        self.serve_release()
        # The accessibility bridge stays on so the prompt's texts can be read back.
        env.env.pop("NO_AT_BRIDGE", None)
        started = time.monotonic()
        env.start_shell("zorvi-e2e-updates")
        env.wait_window()
        dialog = env.wait_window("Update ready", timeout=FIRST_DELAY + 25)
        self.assertEqual(self.update_threads(), 1)
        asked = self.release.first_request(ENDPOINT)
        self.assertIsNotNone(asked)
        self.assertGreaterEqual(asked - started, FIRST_DELAY - 0.5,
                                "the first check came before the first delay")
        env.wait_log("downloaded Zorvi 1.4.0")
        self.assertEqual(self.alert_contents(), [
            ["label", "Zorvi 1.4.0 is ready. Restart now to start using it."],
            ["push button", "Restart now"], ["push button", "Later"]])
        return dialog

    def alert_contents(self):
        def probe():
            result = subprocess.run(["/usr/bin/python3", "-c", ALERT_PROBE], env=self.env.env,
                                    capture_output=True, text=True, timeout=30)
            return json.loads(result.stdout or "[]")
        return harness.wait_until(probe, timeout=15, interval=0.5) or []

    @property
    def window_state_file(self):
        return os.path.join(self.env.config_home, harness.IDENTIFIER, ".window-state.json")

    def test_restart_now_starts_the_installer_and_exits_without_saving_window_state(self):
        dialog = self.start_release_shell()
        self.env.key(dialog, "Return")
        self.assertEqual(self.env.wait_exit(), 0)
        if not harness.wait_until(lambda: os.path.exists(self.argv_file), 10):
            self.env.fail("the installer did not run")
        with open(self.argv_file) as f:
            self.assertEqual(f.read().splitlines(), ["/P", "/UPDATE", "/R", "/ARGS"])
        self.assertFalse(os.path.exists(self.window_state_file))

    def test_escape_counts_as_later_and_the_shell_keeps_running(self):
        dialog = self.start_release_shell()
        self.env.key(dialog, "Escape")
        if not harness.wait_until(lambda: not self.env.windows("Update ready"), 10):
            self.env.fail("the prompt stayed open after Escape")
        time.sleep(2)
        self.assertIsNone(self.env.shell.poll(), "the shell ended")
        self.assertTrue(self.env.windows("Zorvi"), "the main window is gone")
        self.assertFalse(os.path.exists(self.argv_file))
        self.assertNotIn("update check failed", self.env.log_text())

    def test_a_build_without_an_updater_key_starts_no_update_thread_and_asks_nothing(self):
        self.serve_release()
        self.env.start_shell("zorvi-e2e-no-key")
        self.env.wait_window()
        # The setup step has run once the main window shows: a thread would exist by now.
        self.assertEqual(self.update_threads(), 0)
        time.sleep(FIRST_DELAY + 5)
        self.assertIsNone(self.env.shell.poll(), "the shell ended")
        self.assertEqual(self.update_threads(), 0)
        self.assertIsNone(self.release.first_request(ENDPOINT))
        self.assertNotIn("update check failed", self.env.log_text())

    def test_http_origin_logs_the_insecure_endpoint_failure_after_the_first_delay(self):
        self.env.origin.start()
        started = time.monotonic()
        self.env.start_shell("zorvi-e2e")
        self.env.wait_window()
        self.env.wait_log(INSECURE, timeout=FIRST_DELAY + 20)
        self.assertGreaterEqual(time.monotonic() - started, FIRST_DELAY - 0.5)
        self.assertEqual(self.env.log_text().count(INSECURE), 1)


if __name__ == "__main__":
    harness.main()
