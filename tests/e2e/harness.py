"""End-to-end harness: a private X server and session bus, private home folders, the fixture
origin, and the shell under test, with helpers to look at and drive its windows.

Every wait is bounded; a failed wait raises AssertionError carrying the shell's output, its log
and the fixture's request log. Everything started here is stopped at the end of each test.

A suite runs as a script: `python3 tests/e2e/main_window.py [Class.test]`. The programs come from
$ZORVI_BINARY_DIR (CTest sets it; by hand it defaults to the build/ folder beside tests/), built for
the port $ZORVI_E2E_PORT (the build setting of the same name, default 47811); ZORVI_E2E_PROGRAMS
points the suites at other programs.

Typical use:

    class Example(harness.ShellTest):
        def test_it(self):
            window, load = self.start_app()          # origin up, shell started, /app loaded
            self.env.run_js("/app", "return location.href;")
            self.env.close_window(window)
            self.assertEqual(self.env.wait_exit(), 0)
"""

import fcntl
import os
import select
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

# python3-xlib is a Debian package: run under Debian's interpreter when another python3 comes first
# on the PATH.
try:
    from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
    from Xlib.ext import xtest
    from Xlib.protocol import event as xevent
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fixtures"))

import origin as fixture_origin  # noqa: E402

# The test programs are built for this port (the build setting ZORVI_E2E_PORT; the next port serves
# updates); ZORVI_E2E_PROGRAMS ("zorvi-e2e=/path,zorvi-e2e-ip=/path") points at other programs.
PORT = int(os.environ.get("ZORVI_E2E_PORT", fixture_origin.PORT))
UPDATE_PORT = int(os.environ.get("ZORVI_E2E_UPDATE_PORT", PORT + 1))
APP_ORIGIN = f"http://localhost:{PORT}"
IDENTIFIER = "com.zorvi.desktop"
WAIT = 25


def binary_dir():
    return os.environ.get("ZORVI_BINARY_DIR",
                          os.path.join(os.path.dirname(os.path.dirname(HERE)), "build"))


def program_path(name):
    """The shell's main program ("zorvi") or one of the test programs ("zorvi-e2e", …).

    All of them are built into bin/ of the build folder, where they find the modules they load
    into the web view's processes (lib/zorvi/web-extensions/ beside bin/).
    """
    for item in filter(None, os.environ.get("ZORVI_E2E_PROGRAMS", "").split(",")):
        key, _, value = item.partition("=")
        if key == name:
            return value
    return os.path.join(binary_dir(), "bin", name)


def wait_until(predicate, timeout=WAIT, interval=0.1):
    """Polls predicate until it returns something truthy; returns that or None on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def _try_lock(file):
    try:
        fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def _read_line(pipe, timeout):
    """One line from a child's pipe, or what came before the timeout."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            break
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            break
        line += chunk
    return line


# Openbox's own defaults less what a test cannot use: no menus, no desktop margins, one desktop.
OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <menu><file>/dev/null</file></menu>
</openbox_config>
"""


class Screenshot:
    """Pixels of a screen area as the X server gives them: BGRX, 4 bytes per pixel, row by row."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def dark_regions(self, threshold=70, step=2):
        """Bounding boxes (x, y, w, h, fill) of connected dark areas, sampled every `step` pixels."""
        w, h = self.width // step, self.height // step
        dark = bytearray(w * h)
        data = self.data
        for gy in range(h):
            row = (gy * step) * self.width
            for gx in range(w):
                i = (row + gx * step) * 4
                if data[i] < threshold and data[i + 1] < threshold and data[i + 2] < threshold:
                    dark[gy * w + gx] = 1
        regions = []
        for start in range(w * h):
            if dark[start] != 1:
                continue
            dark[start] = 2
            stack = [start]
            x0, y0, x1, y1, count = w, h, 0, 0, 0
            while stack:
                p = stack.pop()
                py, px = divmod(p, w)
                count += 1
                x0, y0, x1, y1 = min(x0, px), min(y0, py), max(x1, px), max(y1, py)
                for q in (p - 1 if px > 0 else -1, p + 1 if px < w - 1 else -1, p - w, p + w):
                    if 0 <= q < w * h and dark[q] == 1:
                        dark[q] = 2
                        stack.append(q)
            bw, bh = x1 - x0 + 1, y1 - y0 + 1
            regions.append((x0 * step, y0 * step, bw * step, bh * step, count / (bw * bh)))
        return regions

    def find_dark_button(self):
        """Centre of the inverted-colour button on the light start page, or None.

        The button is a dark, filled rectangle clearly wider than high; the icon above it is a
        dark square and the texts are thin glyphs, so neither matches.
        """
        for x, y, w, h, fill in self.dark_regions():
            if 50 <= w <= 260 and 18 <= h <= 60 and w >= 1.8 * h and fill >= 0.6:
                return x + w // 2, y + h // 2
        return None


class Environment:
    """One test's world: X server, session bus, home folders, fixture origin and the shell.

    With window_manager set a window manager runs on the display, for what only a window manager
    does: maximising, placing and focusing windows, startup notification. True or "openbox" starts
    openbox (with window_manager_config as its rc.xml); "metacity" starts metacity, which also
    prevents focus stealing: it raises a window that asks to come forward only when the request's
    time is newer than the user's last input. Without one the shell's windows are the root
    window's children and keep the geometry they ask for.
    """

    def __init__(self, test, icon_status="200", window_manager=False,
                 window_manager_config=None):
        self.test = test
        self.window_manager = "openbox" if window_manager is True else window_manager
        if self.window_manager not in (False, None, "openbox", "metacity"):
            raise ValueError(f"unknown window manager {window_manager!r}")
        self.window_manager_config = window_manager_config or OPENBOX_CONFIG
        self.tmp = tempfile.mkdtemp(prefix="zorvi-e2e-")
        self.processes = []  # (name, Popen), in start order
        self.shell = None
        self.display = None
        self.port_lock = None
        self.origin = fixture_origin.Origin(icon_status, port=PORT)
        self.home = self._dir("home")
        self.data_home = self._dir("home/.local/share")
        self.config_home = self._dir("home/.config")
        self.cache_home = self._dir("home/.cache")
        self.runtime_dir = self._dir("runtime")
        os.chmod(self.runtime_dir, 0o700)
        self.downloads = self._dir("home/Downloads")
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')
        test.addCleanup(self.close)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        self._lock_port()
        self._wait_port_free()
        self._start_x()
        self._start_bus()
        if window_manager:
            self._start_window_manager()

    # ---- set-up ----

    def _dir(self, rel):
        path = os.path.join(self.tmp, rel)
        os.makedirs(path, exist_ok=True)
        return path

    def _spawn(self, name, argv, env=None, **kwargs):
        with open(os.path.join(self.tmp, f"{name}.stdout"), "wb") as out, \
                open(os.path.join(self.tmp, f"{name}.stderr"), "wb") as err:
            proc = subprocess.Popen(argv, env=env or self.env, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append((name, proc))
        return proc

    def _lock_port(self, timeout=120):
        """Holds a machine-wide lock on the fixture's port for the whole test.

        CTest's resource lock only orders the suites of one run; this also keeps concurrent runs
        (other build folders, suites started by hand) from sharing the port.
        """
        self.port_lock = open(os.path.join(tempfile.gettempdir(), f"zorvi-e2e-{PORT}.lock"), "w")
        if not wait_until(lambda: _try_lock(self.port_lock), timeout, 0.2):
            raise AssertionError(f"another end-to-end run kept port {PORT} for {timeout} s")

    def _wait_port_free(self, timeout=90):
        """Other runs on this machine may hold the fixture's port for a while: wait for it."""

        def free():
            with socket.socket() as probe:
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    probe.bind((fixture_origin.HOST, PORT))
                    return True
                except OSError:
                    return False

        if not wait_until(free, timeout, 0.5):
            raise AssertionError(f"port {PORT} stayed in use by another process")

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        self.processes.append(("Xvfb", proc))
        with os.fdopen(read_fd, "rb") as pipe:
            number = _read_line(pipe, WAIT)
        if not number.strip():
            raise AssertionError("Xvfb did not report a display")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.display = xdisplay.Display(self.env["DISPLAY"])
        self.root = self.display.screen().root

    def _start_bus(self):
        proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.processes.append(("dbus-daemon", proc))
        address = _read_line(proc.stdout, WAIT).decode().strip()
        if not address:
            raise AssertionError("dbus-daemon did not report an address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_window_manager(self):
        """The window manager on the private display: it reparents, places, maximises and focuses
        windows, as a desktop does."""
        if self.window_manager == "metacity":
            # Metacity reads its preferences through GSettings: the memory backend gives it its
            # defaults (click to focus) and keeps any settings of the machine's user out.
            self._spawn("metacity", ["metacity", "--compositor=none", "--sm-disable"],
                        env=dict(self.env, GSETTINGS_BACKEND="memory"))
        else:
            config = self._dir("home/.config/openbox")
            with open(os.path.join(config, "rc.xml"), "w") as f:
                f.write(self.window_manager_config)
            self._spawn("openbox", ["openbox", "--config-file", os.path.join(config, "rc.xml")])
        check = self.display.intern_atom("_NET_SUPPORTING_WM_CHECK")

        def running():
            try:
                return self.root.get_full_property(check, Xatom.WINDOW) is not None
            except xerror.XError:
                return False

        if not wait_until(running):
            self.fail("the window manager did not start")

    # ---- the shell ----

    def start_shell(self, program="zorvi-e2e", args=()):
        """Starts a program by name (program_path) or by its path."""
        path = program if os.path.isabs(program) else program_path(program)
        if not os.path.exists(path):
            # A missing program is a failure: skipping would report an untested shell as passing.
            raise AssertionError(f"{path} is not built (set ZORVI_BINARY_DIR)")
        self.shell = self._spawn("shell", [path, *args])
        return self.shell

    def unguarded_copy(self, program="zorvi-e2e"):
        """A copy of the program, its platform module and, in place of the navigation guard, the
        build's module that does nothing (tests/inert-guard/): the layout of an installation
        whose guard never connects. Returns the copied program's path."""
        build = binary_dir()
        root = self._dir("unguarded")
        for folder in ("bin", "lib/zorvi/platform", "lib/zorvi/web-extensions"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        shutil.copy2(program_path(program), os.path.join(root, "bin"))
        platform = os.path.join(build, "lib", "zorvi", "platform")
        for name in os.listdir(platform):
            shutil.copy2(os.path.join(platform, name), os.path.join(root, "lib/zorvi/platform"))
        inert = os.path.join(build, "tests", "inert-guard")
        for name in os.listdir(inert):
            if name.endswith(".so"):
                shutil.copy2(os.path.join(inert, name),
                             os.path.join(root, "lib/zorvi/web-extensions"))
        return os.path.join(root, "bin", os.path.basename(program_path(program)))

    def wait_exit(self, timeout=WAIT):
        try:
            return self.shell.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the shell did not exit within {timeout} s")

    def output(self, stream):
        path = os.path.join(self.tmp, f"shell.{stream}")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    @property
    def log_path(self):
        return os.path.join(self.data_home, IDENTIFIER, "logs", "Zorvi.log")

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def wait_log(self, text, timeout=WAIT):
        if not wait_until(lambda: text in self.log_text(), timeout):
            self.fail(f"no log line with {text!r}")

    def cookies(self):
        """Rows of WebKit's cookie database as dicts (name, value, host, path, isSecure, …)."""
        path = os.path.join(self.data_home, IDENTIFIER, "webview", "cookies.sqlite")
        if not os.path.exists(path):
            return []
        try:
            conn = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=2)
            conn.row_factory = sqlite3.Row
            try:
                return [dict(row) for row in conn.execute("SELECT * FROM moz_cookies")]
            finally:
                conn.close()
        except sqlite3.Error:
            return []

    # ---- windows ----

    def _name(self, win):
        try:
            utf8 = self.display.intern_atom("UTF8_STRING")
            prop = win.get_full_property(self.display.intern_atom("_NET_WM_NAME"), utf8)
            if prop and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else value
            name = win.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            return name
        except xerror.XError:
            return None

    def role(self, win):
        try:
            prop = win.get_full_property(self.display.intern_atom("WM_WINDOW_ROLE"), Xatom.STRING)
            if prop and prop.value:
                value = prop.value
                return value.decode() if isinstance(value, bytes) else value
        except xerror.XError:
            pass
        return None

    def windows(self, title=None):
        """Mapped top-level windows (optionally with this title), in stacking order."""
        found = []
        try:
            if self.window_manager:
                # Under a window manager the shell's windows are children of its frames.
                clients = self.root.get_full_property(
                    self.display.intern_atom("_NET_CLIENT_LIST_STACKING"), Xatom.WINDOW)
                children = [self.display.create_resource_object("window", w)
                            for w in (clients.value if clients else [])]
            else:
                children = self.root.query_tree().children
        except xerror.XError:
            return found
        for win in children:
            try:
                if win.get_attributes().map_state != X.IsViewable:
                    continue
            except xerror.XError:
                continue
            name = self._name(win)
            if name is None or (title is not None and name != title):
                continue
            found.append(win)
        return found

    def wait_windows(self, count, title="Zorvi", timeout=WAIT):
        found = wait_until(lambda: len(self.windows(title)) >= count and self.windows(title),
                           timeout)
        if not found:
            self.fail(f"expected {count} window(s) titled {title!r}, "
                      f"have {[self._name(w) for w in self.windows()]}")
        return found

    def wait_window(self, title="Zorvi", timeout=WAIT):
        return self.wait_windows(1, title, timeout)[0]

    def window_by_role(self, role, timeout=WAIT):
        found = wait_until(lambda: [w for w in self.windows() if self.role(w) == role], timeout)
        if not found:
            self.fail(f"no window with role {role!r}; have "
                      f"{[(self._name(w), self.role(w)) for w in self.windows()]}")
        return found[0]

    def geometry(self, win):
        """(x, y, width, height) of the window's inside, in root coordinates."""
        geo = win.get_geometry()
        pos = win.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y, geo.width, geo.height

    def wait_size(self, win, size, timeout=5):
        """The window's inner size once it is `size`, or the last size seen after the timeout."""
        wait_until(lambda: self.geometry(win)[2:] == size, timeout)
        return self.geometry(win)[2:]

    def focused_window(self):
        """The top-level window (a window manager's frame, when one runs) holding the keyboard
        focus, or None."""
        focus = self.display.get_input_focus().focus
        if not hasattr(focus, "query_tree"):
            return None
        while True:
            tree = focus.query_tree()
            if tree.parent == self.root or tree.parent.id == 0:
                return focus
            focus = tree.parent

    def net_wm_state(self, win):
        """The window manager's state atoms of the window by name, e.g. "_NET_WM_STATE_HIDDEN"."""
        try:
            prop = win.get_full_property(self.display.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
        except xerror.XError:
            return set()
        return {self.display.get_atom_name(a) for a in (prop.value if prop else [])}

    def is_maximized(self, win):
        return {"_NET_WM_STATE_MAXIMIZED_VERT",
                "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.net_wm_state(win)

    def set_maximized(self, win, on):
        """Asks the window manager to maximise or restore the window, as its title bar does."""
        atoms = [self.display.intern_atom(f"_NET_WM_STATE_MAXIMIZED_{d}") for d in ("VERT", "HORZ")]
        message = xevent.ClientMessage(window=win,
                                       client_type=self.display.intern_atom("_NET_WM_STATE"),
                                       data=(32, [1 if on else 0, atoms[0], atoms[1], 1, 0]))
        self.root.send_event(message, event_mask=X.SubstructureRedirectMask |
                             X.SubstructureNotifyMask)
        self.display.flush()

    def move_resize(self, win, x, y, width, height):
        """Asks the window manager to put the window's frame at (x, y) with that inner size, as
        a user's drag of its title bar and edge does (_NET_MOVERESIZE_WINDOW from a pager)."""
        north_west, all_four, from_user = 1, 0xF, 2
        message = xevent.ClientMessage(
            window=win, client_type=self.display.intern_atom("_NET_MOVERESIZE_WINDOW"),
            data=(32, [north_west | all_four << 8 | from_user << 12, x, y, width, height]))
        self.root.send_event(message, event_mask=X.SubstructureRedirectMask |
                             X.SubstructureNotifyMask)
        self.display.flush()

    def frame_origin(self, win):
        """Root coordinates of the window's outer top-left corner: its window manager's frame,
        when one runs."""
        top = win
        while True:
            parent = top.query_tree().parent
            if parent.id == self.root.id:
                break
            top = parent
        pos = top.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y

    def min_size(self, win):
        hints = win.get_wm_normal_hints()
        if hints is None or not hints.flags & 16:  # PMinSize
            return None
        return hints.min_width, hints.min_height

    def close_window(self, win):
        """Asks the window to close, as a window manager's close button does."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=win, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

    def screenshot(self, win):
        x, y, w, h = self.geometry(win)
        image = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        return Screenshot(w, h, image.data)

    def wait_button(self, win, timeout=WAIT):
        point = wait_until(lambda: self.screenshot(win).find_dark_button(), timeout, interval=0.3)
        if not point:
            self.fail("no dark button on the start page")
        return point

    def click(self, win, x, y, button=1, modifier=None):
        """A real pointer click at (x, y) inside the window, optionally with a key held."""
        held = self.display.keysym_to_keycode(XK.string_to_keysym(modifier)) if modifier else None
        if held:
            xtest.fake_input(self.display, X.KeyPress, held)
        wx, wy, _, _ = self.geometry(win)
        xtest.fake_input(self.display, X.MotionNotify, x=wx + x, y=wy + y)
        self.display.sync()
        time.sleep(0.1)
        xtest.fake_input(self.display, X.ButtonPress, button)
        self.display.sync()
        time.sleep(0.05)
        xtest.fake_input(self.display, X.ButtonRelease, button)
        if held:
            xtest.fake_input(self.display, X.KeyRelease, held)
        self.display.sync()

    def key(self, win, keysym_name):
        """Presses and releases a key with the keyboard focus on the window."""
        win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()
        time.sleep(0.2)
        code = self.display.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        xtest.fake_input(self.display, X.KeyPress, code)
        self.display.sync()
        time.sleep(0.05)
        xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()

    # ---- pages ----

    def wait_report(self, kind="load", path=None, timeout=WAIT, after=0):
        """The first report of `kind` (for a page path, if given) among reports[after:]."""

        def match(reports, _requests):
            for report in reports[after:]:
                if report.get("kind") == kind and (path is None or report.get("path") == path):
                    return report
            return None

        found = self.origin.wait_for(match, timeout)
        if not found:
            self.fail(f"no {kind!r} report for {path!r}")
        return found

    def dark_squares(self, win):
        """Dark, roughly square areas of the icon's size (the start page's icon)."""
        return [r for r in self.screenshot(win).dark_regions()
                if 40 <= r[2] <= 80 and 40 <= r[3] <= 80 and abs(r[2] - r[3]) <= 8]

    def report_count(self):
        with self.origin.lock:
            return len(self.origin.reports)

    def run_js(self, path, js, timeout=WAIT):
        """Runs a script body (it may `return` or `await`) in the page at `path`; its result."""
        command_id = self.origin.queue_command(path, js)

        def match(reports, _requests):
            for report in reports:
                if report.get("kind") == "result" and report.get("id") == command_id:
                    return report
            return None

        found = self.origin.wait_for(match, timeout)
        if not found:
            self.fail(f"the page {path!r} did not run {js!r}")
        if "error" in found:
            self.fail(f"the page {path!r} failed on {js!r}: {found['error']}")
        return found.get("value")

    def start_script(self, path, js):
        """Queues a script for the page without waiting; returns its command id."""
        return self.origin.queue_command(path, js)

    def result_of(self, command_id, timeout):
        def match(reports, _requests):
            for report in reports:
                if report.get("kind") == "result" and report.get("id") == command_id:
                    return report
            return None

        return self.origin.wait_for(match, timeout)

    # ---- recording default handler ----

    def install_recorder(self, schemes=("http", "https", "mailto", "tel", "file", "ftp", "zorvi")):
        """Registers a default handler that appends each URL it is given to a file."""
        self.recorder_log = os.path.join(self.tmp, "opened.txt")
        script = os.path.join(self.tmp, "recorder")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.recorder_log}"\n')
        os.chmod(script, 0o755)
        apps = self._dir("home/.local/share/applications")
        types = [f"x-scheme-handler/{s}" for s in schemes]
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={script} %u\nMimeType={';'.join(types)};\nNoDisplay=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types:
                f.write(f"{t}=recorder.desktop\n")

    def opened(self):
        try:
            with open(self.recorder_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    # ---- file manager stand-in ----

    def start_file_manager(self):
        self.reveal_log = os.path.join(self.tmp, "revealed.txt")
        ready = os.path.join(self.tmp, "file-manager.ready")
        env = dict(self.env, ZORVI_FILE_MANAGER_LOG=self.reveal_log,
                   ZORVI_FILE_MANAGER_READY=ready, ZORVI_TEST_REVEAL_LOG=self.reveal_log)
        self._spawn("file-manager", ["/usr/bin/python3",
                                     os.path.join(HERE, "fixtures", "file_manager_standin.py")],
                    env=env)
        if not wait_until(lambda: os.path.exists(ready), WAIT):
            self.fail("the file manager stand-in did not own its bus name")

    def revealed(self):
        try:
            with open(self.reveal_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    # ---- failure reports and the end ----

    def diagnostics(self):
        parts = [f"--- shell stdout ---\n{self.output('stdout')}",
                 f"--- shell stderr ---\n{self.output('stderr')[-6000:]}",
                 f"--- log file ---\n{self.log_text()}",
                 f"--- fixture requests ---\n{self.origin.request_log()}"]
        if self.shell is not None and self.shell.poll() is not None:
            parts.append(f"--- shell exit code: {self.shell.returncode}")
        return "\n".join(parts)

    def fail(self, message):
        raise AssertionError(f"{message}\n{self.diagnostics()}")

    def close(self):
        if self.tmp is None:
            return
        outcome = getattr(self.test, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            print(self.diagnostics(), file=sys.stderr)
        self.origin.stop()
        # Each process leads its own group: this also ends the web view's helper processes.
        for _name, proc in reversed(self.processes):
            try:
                os.killpg(proc.pid, 15)
            except (ProcessLookupError, PermissionError):
                pass
        for _name, proc in reversed(self.processes):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, 9)
                except ProcessLookupError:
                    pass
                proc.wait(5)
        for _name, proc in self.processes:
            if proc.stdout:
                proc.stdout.close()
        if self.display is not None:
            try:
                self.display.close()
            except Exception:  # the server may already be gone
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.tmp = None
        if self.port_lock is not None:
            self.port_lock.close()  # releases the lock
            self.port_lock = None


class ShellTest(unittest.TestCase):
    """Base class: self.env is a fresh Environment for every test."""

    icon_status = "200"

    def setUp(self):
        self.env = Environment(self, self.icon_status)

    def start_app(self, program="zorvi-e2e"):
        """Starts the origin and the shell; returns the main window and the /app load report."""
        self.env.origin.start()
        self.env.start_shell(program)
        window = self.env.wait_window()
        return window, self.env.wait_report("load", "/app")


def main():
    unittest.main(verbosity=2)
