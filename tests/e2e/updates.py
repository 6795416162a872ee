"""End-to-end: the update thread against an HTTPS fixture origin.

The test build zorvi-e2e-updates trusts the test-only key under fixtures/keys and has the origin
https://localhost:<ZORVI_E2E_PORT + 1>; zorvi-e2e-no-key has the same origin and no key. The
fixture origin here serves a signed release 1.4.0 for "linux-x86_64" whose package is, unless a
test says otherwise, a ZIP holding setup.exe, a shell script that records its arguments. Other
tests serve a 300 MB package, the project's own Debian package (made by CPack from this build, as
scripts/package makes it) or a download that declares more than the shell accepts. Its test CA
(made with openssl at test time) reaches the updater through SSL_CERT_FILE; WebKit does not trust
it, so the start page shows the offline notice, which does not matter here.
"""

import base64
import filecmp
import glob
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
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
DEB_TYPE = "application/vnd.debian.binary-package"
MIB = 1024 * 1024


def proc_status(pid):
    """The figures of /proc/PID/status in KiB, by name (VmHWM, RssAnon, ...)."""
    figures = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                parts = value.split()
                if len(parts) == 2 and parts[1] == "kB":
                    figures[name] = int(parts[0])
    except OSError:
        pass  # the process has ended
    return figures


def write_big_package(path, size=300 * MIB):
    """`size` pseudo-random bytes after the NSIS marker "MZ"."""
    with open(path, "wb") as f:
        f.write(b"MZ")
        left = size - 2
        while left:
            piece = os.urandom(min(left, 16 * MIB))
            f.write(piece)
            left -= len(piece)


class ReleaseOrigin:
    """A loopback HTTPS origin serving one release; records when each path was asked for.

    The package is a file streamed from disk (by default a ZIP holding setup.exe, written from
    argv_file) under /download/<name>, signed with the test key (legacy: the signature over the
    bytes themselves rather than their hash). With `declares` the download instead announces that
    many bytes and sends zeros. Once the shell's pid is set, the shell's memory figures are taken
    when the release endpoint is asked for, and its anonymous memory is sampled from then on.
    """

    def __init__(self, folder, argv_file=None, package=None, name="Zorvi-1.4.0.zip",
                 legacy=False, declares=None):
        self.folder = folder
        self.requests = []  # (monotonic time, path)
        self.lock = threading.Lock()
        self.shell_pid = None
        self.at_endpoint = None  # /proc status figures when the endpoint was asked for
        self.peak_anon = 0
        self.sampling = threading.Event()
        self.package = package or self._package(argv_file)
        self.download = f"/download/{name}"
        self.declares = declares
        self.declared_sent = 0  # bytes of the declared body that went out before the client left
        signature = self._sign(self.package, "1.4.0", legacy)
        self.manifest = json.dumps({
            "version": "v1.4.0",
            "notes": "fixture release",
            "pub_date": "2026-01-02T03:04:05Z",
            "platforms": {"linux-x86_64": {
                "url": f"https://localhost:{UPDATE_PORT}{self.download}",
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
                    origin._endpoint_asked()
                    self._send(200, origin.manifest, "application/json")
                elif self.path == origin.download and origin.declares:
                    self._declare(origin.declares)
                elif self.path == origin.download:
                    self._send_file(origin.package)
                else:
                    self._send(404, b"", "text/plain")

            def _send(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _send_file(self, path):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(os.path.getsize(path)))
                self.end_headers()
                try:
                    with open(path, "rb") as f:
                        while chunk := f.read(MIB):
                            self.wfile.write(chunk)
                except OSError:
                    pass  # the client gave up

            def _declare(self, length):
                self.send_response(200)
                self.send_header("Content-Length", str(length))
                self.end_headers()
                zeros = bytes(64 * 1024)
                deadline = time.monotonic() + 60
                try:
                    while time.monotonic() < deadline:
                        self.wfile.write(zeros)
                        origin.declared_sent += len(zeros)
                except OSError:
                    pass  # the client gave up
                self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _endpoint_asked(self):
        if self.shell_pid is None or self.at_endpoint is not None:
            return
        self.at_endpoint = proc_status(self.shell_pid)
        self.sampling.set()
        threading.Thread(target=self._sample, daemon=True).start()

    def _sample(self):
        while self.sampling.is_set():
            self.peak_anon = max(self.peak_anon, proc_status(self.shell_pid).get("RssAnon", 0))
            time.sleep(0.01)

    def stop_sampling(self):
        """The largest anonymous memory of the shell (KiB) since the endpoint was asked for."""
        self.sampling.clear()
        return self.peak_anon

    def _package(self, argv_file):
        # One argument a line; written under another name first so a reader never sees half.
        script = (f'#!/bin/sh\nprintf "%s\\n" "$@" > "{argv_file}.part"\n'
                  f'mv "{argv_file}.part" "{argv_file}"\n')
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            info = zipfile.ZipInfo("setup.exe")
            info.external_attr = 0o755 << 16
            archive.writestr(info, script)
        path = os.path.join(self.folder, "package.zip")
        with open(path, "wb") as f:
            f.write(buffer.getvalue())
        return path

    def _sign(self, package, version, legacy):
        signature = os.path.join(self.folder, "package.minisig")
        comment = f"timestamp:1767323045\tfile:Zorvi-{version}\tversion:{version}"
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "test-only-updater.key"),
                        "-m", package, "-x", signature, "-t", comment] + (["-l"] if legacy else []),
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(signature, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def first_request(self, path):
        with self.lock:
            for at, asked in self.requests:
                if asked == path:
                    return at
        return None

    def stop(self):
        self.sampling.clear()
        self.server.shutdown()
        self.server.server_close()


class UpdateTest(harness.ShellTest):
    def serve_release(self, **release):
        """Serves the release (ReleaseOrigin's keyword arguments) to a shell started after."""
        env = self.env
        self.argv_file = os.path.join(env.tmp, "installer-argv.txt")
        self.release = ReleaseOrigin(env._dir("release"), self.argv_file, **release)
        self.addCleanup(self.release.stop)
        env.env["SSL_CERT_FILE"] = self.release.ca
        self.tmp = env._dir("tmp")
        env.env["TMPDIR"] = self.tmp

    def start_shell(self):
        self.env.start_shell("zorvi-e2e-updates")
        self.release.shell_pid = self.env.shell.pid

    def left_in_tmp(self):
        """What the shell left in its temporary folder, relative to it, sorted."""
        found = []
        for folder, dirs, files in os.walk(self.tmp):
            for name in dirs + files:
                found.append(os.path.relpath(os.path.join(folder, name), self.tmp))
        return sorted(found)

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

    def start_release_shell(self, **release):
        env = self.env
        self.serve_release(**release)
        # The accessibility bridge stays on so the prompt's texts can be read back.
        env.env.pop("NO_AT_BRIDGE", None)
        started = time.monotonic()
        self.start_shell()
        env.wait_window()
        dialog = env.wait_window("Update ready", timeout=FIRST_DELAY + 60)
        # Taken before anything reads the prompt back through the accessibility bus, which makes
        # the shell build objects of its own for it.
        self.at_prompt = proc_status(env.shell.pid)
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
        self.assertEqual(self.left_in_tmp(), [], "the downloaded package stayed behind")

    def installer_folders(self):
        return glob.glob(os.path.join(self.tmp, "Zorvi-1.4.0-updater-*"))

    def big_package_becomes_the_installer_byte_for_byte(self, legacy):
        big = os.path.join(self.env._dir("big"), "Zorvi-1.4.0.exe")
        write_big_package(big)
        dialog = self.start_release_shell(package=big, name="Zorvi-1.4.0.exe", legacy=legacy)
        before = self.release.at_endpoint
        self.assertIsNotNone(before, "the shell's memory was not taken at the release request")
        if legacy:
            # The file's pages count as resident while the signature check reads them through
            # the mapping; the anonymous memory is what must not grow.
            peak = self.release.stop_sampling()
            figures = ("RssAnon", before["RssAnon"], peak)
        else:
            figures = ("VmHWM", before["VmHWM"], self.at_prompt["VmHWM"])
        name, start, top = figures
        print(f"{name}: {start} KiB at the release request, {top} KiB at its peak by the prompt",
              file=sys.stderr)
        self.assertLessEqual(top - start, 16 * 1024, f"{name} grew with the package")

        self.env.key(dialog, "Return")
        # A file that starts with MZ is a Windows program, which this system cannot run.
        self.env.wait_log("update check failed: Exec format error", timeout=30)
        self.assertIsNone(self.env.shell.poll(), "the shell ended")
        folders = self.installer_folders()
        self.assertEqual(len(folders), 1, self.left_in_tmp())
        installer = os.path.join(folders[0], "Zorvi-1.4.0-installer.exe")
        self.assertTrue(filecmp.cmp(installer, big, shallow=False), "the installer differs")
        self.assertEqual(self.left_in_tmp(), [os.path.basename(folders[0]),
                                              os.path.relpath(installer, self.tmp)])

    def test_a_300_mb_package_keeps_the_peak_memory_flat_and_is_installed_byte_for_byte(self):
        self.big_package_becomes_the_installer_byte_for_byte(legacy=False)

    def test_a_300_mb_package_with_a_legacy_signature_keeps_the_anonymous_memory_flat(self):
        self.big_package_becomes_the_installer_byte_for_byte(legacy=True)

    def debian_package(self):
        """The project's own Debian package, made by CPack from this build as scripts/package
        makes it, into a folder of this test."""
        out = self.env._dir("debian-package")
        made = subprocess.run([os.environ.get("ZORVI_CPACK", "cpack"), "-G", "DEB", "--config",
                               os.path.join(harness.binary_dir(), "CPackConfig.cmake"), "-B", out,
                               "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=240)
        if made.returncode != 0:
            self.fail(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        found = glob.glob(os.path.join(out, "zorvi_*.deb"))
        self.assertEqual(len(found), 1, found)
        return found[0]

    def install_debian_package_handler(self):
        """A default handler for Debian packages in the test's own XDG folders: it records the
        URI it is given, one a line."""
        env = self.env
        self.handled_log = os.path.join(env.tmp, "handled.txt")
        script = os.path.join(env.tmp, "deb-recorder")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.handled_log}"\n')
        os.chmod(script, 0o755)
        apps = env._dir("home/.local/share/applications")
        with open(os.path.join(apps, "deb-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Package recorder\n"
                    f"Exec={script} %u\nMimeType={DEB_TYPE};\nNoDisplay=true\n")
        with open(os.path.join(env.config_home, "mimeapps.list"), "w") as f:
            f.write(f"[Default Applications]\n{DEB_TYPE}=deb-recorder.desktop\n")

    def handled(self):
        try:
            with open(self.handled_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def test_restart_now_hands_the_debian_package_to_its_default_handler_and_exits(self):
        package = self.debian_package()
        self.install_debian_package_handler()
        dialog = self.start_release_shell(package=package, name="zorvi_1.4.0_amd64.deb")
        self.env.key(dialog, "Return")
        self.assertEqual(self.env.wait_exit(), 0)
        if not harness.wait_until(self.handled, 10):
            self.env.fail("the handler for Debian packages was not started")
        folders = self.installer_folders()
        self.assertEqual(len(folders), 1, self.left_in_tmp())
        installer = os.path.join(folders[0], "Zorvi-1.4.0-installer.deb")
        # GIO hands a local file's URI to a handler that takes URIs as its path.
        handled = [urllib.parse.unquote(h[len("file://"):]) if h.startswith("file://") else h
                   for h in self.handled()]
        self.assertEqual(handled, [installer])
        self.assertTrue(filecmp.cmp(installer, package, shallow=False), "the package differs")
        self.assertFalse(os.path.exists(self.window_state_file))

    def test_without_a_handler_for_debian_packages_the_error_is_logged_and_the_shell_goes_on(self):
        package = self.debian_package()
        dialog = self.start_release_shell(package=package, name="zorvi_1.4.0_amd64.deb")
        registered = subprocess.run(["gio", "mime", DEB_TYPE], env=self.env.env,
                                    capture_output=True, text=True).stdout
        if "Default application" in registered:
            self.skipTest(f"this system registers a handler of its own: {registered}")
        self.env.key(dialog, "Return")
        self.env.wait_log("update check failed: No application is registered as handling this "
                          "file")
        time.sleep(2)
        self.assertIsNone(self.env.shell.poll(), "the shell ended")
        self.assertTrue(self.env.windows("Zorvi"), "the main window is gone")
        self.assertEqual(self.update_threads(), 1)

    def test_a_download_that_declares_more_than_the_ceiling_is_refused_at_once(self):
        self.serve_release(name="Zorvi-1.4.0.exe", declares=2 << 30)
        self.start_shell()
        self.env.wait_window()
        line = ("update check failed: request or response body error "
                f"(https://localhost:{UPDATE_PORT}/download/Zorvi-1.4.0.exe): the response "
                "declares 2147483648 bytes, more than the limit of 1073741824 bytes")
        self.env.wait_log(line, timeout=FIRST_DELAY + 25)
        asked = self.release.first_request("/download/Zorvi-1.4.0.exe")
        self.assertIsNotNone(asked)
        self.assertLess(time.monotonic() - asked, 20, "the refusal took its time")
        # What the connection's buffers took before the shell hung up; reading the body would
        # have taken it to the ceiling.
        self.assertLess(self.release.declared_sent, 64 * MIB)
        self.assertEqual(self.left_in_tmp(), [])
        self.assertFalse(self.env.windows("Update ready"))
        self.assertIsNone(self.env.shell.poll(), "the shell ended")
        self.assertEqual(self.update_threads(), 1)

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
