"""The hand-over under pressure: many launches at once, during start-up and later, a first copy
that was killed or stopped, a launch without a display, idle and hostile peers on the socket,
runtime folders that are too long or taken, a launch too long to hand over, a link too long for
one log line, and the activation token that lets a window manager bring the main window
forward."""

import os
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

import harness
from Xlib import X, Xatom, display as xdisplay
from Xlib.protocol import event as xevent

QUICK = 20  # a second copy hands over and ends within this many seconds
CROWD = 20
# Launches started at one moment, as a browser that opens many links together does. Each page
# loads in turn (about 15 s for all on a quiet machine), so the waits below are generous.
BIG_CROWD = 200
FLOOD = 240  # seconds for a big crowd's launches to end and all their pages to be requested
DEADLINE = 2  # the receiver's limit for one peer's whole message
MARGIN = 6  # generous: the machine may be a loaded 2-core one
# How long the main window and a page may take to answer while a crowd is handled: within a
# second as a rule (the median), and never as long as a stalled window would (the longest). Here
# the answers take milliseconds (pings) and about a tenth of a second (scripts, which poll for
# their work); the test prints its figures. The longest leaves room for a loaded 2-core machine.
RESPONSIVE = 1
RESPONSIVE_AT_WORST = 3
# The libraries a second copy must never load.
WINDOWING = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libglib", "libgio",
             "libgobject", "libcurl", "libssl", "libcrypto", "libzip", "libsodium", "libbrotli",
             "libidn2", "zorvi-platform")


def outside_link(n):
    """A link the shell answers with the log line "ignored deep link …": proof it arrived."""
    return f"zorvi://open?path=/outside/{n}"


def app_link(n):
    return f"zorvi://open?path=/app/n-{n}"


class Responsiveness:
    """Measures, in a thread of its own, how long the shell takes to answer while something else
    goes on: the main window's answer to a ping (_NET_WM_PING, which a window manager sends to
    learn whether a window still responds; the shell answers it on its main thread) and, when a
    page path is given, a script run in that page. Each wait is bounded."""

    def __init__(self, env, window, page=None, interval=0.25):
        self.env = env
        self.window_id = window.id
        self.page = page
        self.interval = interval
        self.pings = []  # seconds, or None when no answer came
        self.scripts = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_exc):
        self._stop.set()
        self._thread.join(harness.WAIT * 2)

    def _run(self):
        display = xdisplay.Display(self.env.env["DISPLAY"])
        try:
            root = display.screen().root
            # The answer goes to the root window, to whoever listens for its children's changes.
            root.change_attributes(event_mask=X.SubstructureNotifyMask)
            window = display.create_resource_object("window", self.window_id)
            protocols = display.intern_atom("WM_PROTOCOLS")
            ping = display.intern_atom("_NET_WM_PING")
            stamp = 1
            while not self._stop.is_set():
                stamp += 1
                self.pings.append(self._ping(display, window, protocols, ping, stamp))
                if self.page:
                    started = time.monotonic()
                    command = self.env.start_script(self.page, "return 6 * 7;")
                    answered = self.env.result_of(command, harness.WAIT)
                    self.scripts.append(time.monotonic() - started if answered else None)
                self._stop.wait(self.interval)
        finally:
            display.close()

    def _ping(self, display, window, protocols, ping, stamp):
        message = xevent.ClientMessage(window=window, client_type=protocols,
                                       data=(32, [ping, stamp, self.window_id, 0, 0]))
        started = time.monotonic()
        window.send_event(message, event_mask=X.NoEventMask)
        display.flush()
        deadline = started + harness.WAIT
        while time.monotonic() < deadline:
            while display.pending_events():
                event = display.next_event()
                if (event.type == X.ClientMessage and event.client_type == protocols and
                        event.data[1][0] == ping and event.data[1][1] == stamp):
                    return time.monotonic() - started
            time.sleep(0.005)
        return None

    def check(self, test):
        figures = {"main window pings": self.pings, "page scripts": self.scripts}
        for name, times in figures.items():
            if not times:
                continue
            answered = [t for t in times if t is not None]
            print(f"  {name}: {len(times)}, median {statistics.median(answered or [0]):.3f} s, "
                  f"max {max(answered or [0]):.3f} s", file=sys.stderr)
            test.assertNotIn(None, times, f"{name}: some went unanswered")
            test.assertLess(statistics.median(times), RESPONSIVE, f"{name}: {sorted(times)}")
            test.assertLess(max(times), RESPONSIVE_AT_WORST, f"{name}: {sorted(times)[-5:]}")


class HandoverTest(harness.ShellTest):
    def launch(self, name, args=(), env=None):
        return self.env._spawn(name, [harness.program_path("zorvi-e2e"), *args], env=env)

    def output_of(self, name, stream):
        with open(os.path.join(self.env.tmp, f"{name}.{stream}"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def socket_path(self):
        return os.path.join(self.env.runtime_dir, harness.IDENTIFIER + "-sic")

    def crowd_arrives(self):
        """Starts CROWD launches at once; exactly one copy must stay and every link arrive."""
        env = self.env
        procs = [self.launch(f"crowd-{n}", [outside_link(n)]) for n in range(CROWD)]
        self.assertTrue(harness.wait_until(
            lambda: sum(p.poll() is None for p in procs) <= 1, QUICK * 2),
            "more than one copy is still running")
        running = [p for p in procs if p.poll() is None]
        self.assertEqual(len(running), 1)
        self.assertEqual([p.returncode for p in procs if p is not running[0]], [0] * (CROWD - 1))
        for n in range(CROWD):
            env.wait_log(f"ignored deep link {outside_link(n)}")
        self.assertEqual(len(env.wait_windows(1)), 1)
        return running[0]


    def wait_exits(self, procs, keep=0, timeout=FLOOD):
        """Waits until all but `keep` of procs have ended; returns those still running."""
        self.assertTrue(harness.wait_until(
            lambda: sum(p.poll() is None for p in procs) <= keep, timeout),
            f"{sum(p.poll() is None for p in procs)} launches still running")
        return [p for p in procs if p.poll() is None]

    def assert_every_link_requested(self, paths, timeout=FLOOD):
        env = self.env

        def missing():
            seen = {r["path"] for r in env.origin.requests_for("/app/")}
            return sorted(set(paths) - seen)

        harness.wait_until(lambda: not missing(), timeout, interval=0.5)
        self.assertEqual(missing(), [], "links that never reached the application origin")

    def start_peers(self, idle):
        """`idle` connections that send nothing, and one that sends a frame a byte at a time,
        each far later than the receiver's deadline allows."""
        peers = []
        for _ in range(idle):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(self.socket_path())
            peers.append(peer)
        drip = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        drip.connect(self.socket_path())
        text = b"/|/bin/zorvi|zorvi://open?path=/app/drip\0"
        frame = struct.pack("<II", 1542, len(text)) + text
        stop = threading.Event()

        def trickle():
            for byte in frame:
                if stop.wait(0.2):
                    return
                try:
                    drip.send(bytes([byte]))
                except OSError:
                    return  # cut off

        thread = threading.Thread(target=trickle, daemon=True)
        thread.start()

        def close():
            stop.set()
            thread.join(QUICK)
            for peer in peers + [drip]:
                peer.close()

        self.addCleanup(close)
        return peers, drip


class Crowds(HandoverTest):
    def test_launches_started_together_leave_one_copy_with_every_link(self):
        self.env.origin.start()
        self.crowd_arrives()

    def test_the_same_after_the_first_copy_was_killed(self):
        env = self.env
        env.origin.start()
        first = self.crowd_arrives()
        os.kill(first.pid, 9)
        first.wait(QUICK)
        # Its lock file and socket stay behind.
        self.assertTrue(os.path.exists(self.socket_path()))
        os.remove(env.log_path)
        self.assertTrue(harness.wait_until(lambda: not env.windows("Zorvi"), QUICK))
        self.crowd_arrives()


class BigCrowds(HandoverTest):
    def test_two_hundred_launches_started_with_the_first_copy_each_reach_the_origin(self):
        env = self.env
        env.origin.start()
        paths = [f"/app/n-{n}" for n in range(BIG_CROWD)]
        procs = [self.launch(f"crowd-{n}", [app_link(n)]) for n in range(BIG_CROWD)]
        main = env.window_by_role("main", FLOOD)
        with Responsiveness(env, main) as probe:
            running = self.wait_exits(procs, keep=1)
            self.assertEqual(len(running), 1)
            self.assertEqual(sorted({p.returncode for p in procs if p is not running[0]}), [0])
            self.assert_every_link_requested(paths)
        probe.check(self)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        # The page shown last answers a script.
        self.assertEqual(env.run_js(env.origin.requests_for("/app/n-")[-1]["path"],
                                    "return 6 * 7;"), 42)

    def test_two_hundred_launches_beside_idle_and_slow_peers_each_reach_the_origin(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        main = env.wait_window()
        env.wait_report("load", "/app")
        # A page in a child window stays put while the main window goes from link to link.
        env.run_js("/app", "window.open('/app/probe');")
        env.window_by_role("child-1")
        env.wait_report("load", "/app/probe")
        # More idle peers than the receiver holds at once, so that the table is full.
        idle, drip = self.start_peers(80)
        paths = [f"/app/n-{n}" for n in range(BIG_CROWD)]
        with Responsiveness(env, main, "/app/probe") as probe:
            procs = [self.launch(f"crowd-{n}", [app_link(n)]) for n in range(BIG_CROWD)]
            self.wait_exits(procs)
            self.assertEqual(sorted({p.returncode for p in procs}), [0])
            self.assert_every_link_requested(paths)
        probe.check(self)
        # The idle and slow peers were cut off without an answer; nothing of theirs arrived.
        for peer in idle + [drip]:
            peer.settimeout(QUICK)
            try:
                answer = peer.recv(1)
            except (ConnectionResetError, socket.timeout):
                answer = b""
            self.assertEqual(answer, b"")
        self.assertEqual(env.origin.requests_for("/app/drip"), [])
        self.assertIsNone(env.shell.poll())
        self.assertEqual(len(env.windows("Zorvi")), 2)  # the main window and the child


class Stopped(HandoverTest):
    def waits_for_its_answer(self, proc):
        """Whether the launch is blocked reading its answer from the socket."""
        try:
            with open(f"/proc/{proc.pid}/syscall") as f:
                return f.read().split()[0] == "45"  # recvfrom
        except (OSError, IndexError):
            return False

    def test_a_launch_that_connects_while_the_first_copy_is_stopped_arrives_after_it_resumes(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        os.kill(env.shell.pid, signal.SIGSTOP)
        try:
            proc = self.launch("real", ["zorvi://open?path=/app/stopped"])
            self.assertTrue(harness.wait_until(lambda: self.waits_for_its_answer(proc), QUICK),
                            "the launch did not connect to the stopped first copy")
            self.start_peers(100)
            time.sleep(1)  # nothing moves while the first copy is stopped
            self.assertIsNone(proc.poll())
        finally:
            os.kill(env.shell.pid, signal.SIGCONT)
        self.assertEqual(proc.wait(QUICK), 0)
        self.assert_every_link_requested(["/app/stopped"], QUICK)
        self.assertEqual(self.output_of("real", "stderr"), "")


class RuntimeFolders(HandoverTest):
    """Where the lock and the socket go when the runtime folder cannot hold them; every launch
    meets the first copy there all the same."""

    def private_dir(self, path):
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o700)
        return path

    def hands_over_in(self, folder):
        env = self.env
        env.env["TMPDIR"] = self.private_dir(os.path.join(env.tmp, "tmp"))
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        self.assertTrue(harness.wait_until(lambda: os.path.exists(
            os.path.join(folder, harness.IDENTIFIER + "-sic")), QUICK),
            f"no socket in {folder}: {os.listdir(os.path.dirname(folder))}")
        for n in range(3):
            proc = self.launch(f"second-{n}", [app_link(n)])
            self.assertEqual(proc.wait(QUICK), 0)
        self.assert_every_link_requested([f"/app/n-{n}" for n in range(3)], QUICK)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertNotIn("single-instance guard", env.log_text())

    def test_a_runtime_folder_too_long_for_the_socket_is_passed_over(self):
        env = self.env
        base = os.path.join(env.tmp, "long")
        folder = os.path.join(base, "r" * (121 - len(base) - 1))
        self.assertEqual(len(folder), 121)
        env.env["XDG_RUNTIME_DIR"] = self.private_dir(folder)
        self.hands_over_in(os.path.join(env.tmp, "tmp", f"zorvi-runtime-{os.geteuid()}"))
        self.assertEqual([f for f in os.listdir(folder) if f.startswith(harness.IDENTIFIER)], [])

    def test_when_other_users_hold_every_temporary_name_the_cache_folder_serves(self):
        if os.geteuid() != 0:
            self.skipTest("only the superuser can make folders for another user")
        env = self.env
        del env.env["XDG_RUNTIME_DIR"]
        temp = self.private_dir(os.path.join(env.tmp, "tmp"))
        os.chmod(temp, 0o1777)
        uid = os.geteuid()
        for n in range(8):
            name = os.path.join(temp, f"zorvi-runtime-{uid}" + (f"-{n}" if n else ""))
            os.mkdir(name, 0o700)
            os.chown(name, 65534, 65534)
        self.hands_over_in(os.path.join(env.cache_home, "zorvi-runtime"))
        self.assertEqual(os.stat(os.path.join(env.cache_home, "zorvi-runtime")).st_mode & 0o777,
                         0o700)


class LongLink(HandoverTest):
    def test_a_link_too_long_for_the_log_file_is_cut_and_the_file_keeps_its_limit(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        # The longest argument the system passes on is 128 KiB, its NUL included.
        link = "zorvi://elsewhere?" + "x" * (131070 - len("zorvi://elsewhere?"))
        self.assertEqual(len(link), 131070)
        proc = self.launch("long", [link])
        self.assertEqual(proc.wait(QUICK), 0)
        env.wait_log("ignored deep link zorvi://elsewhere?xxx")
        with open(env.log_path, "rb") as f:
            text = f.read()
        self.assertLessEqual(len(text), 40000)
        line = text.decode().splitlines()[-1]
        self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zorvi::deep_link\]\[WARN\] "
                         r"ignored deep link zorvi://elsewhere\?x+… \[\d+ bytes cut\]$")
        # Standard output has the same line.
        self.assertTrue(harness.wait_until(lambda: line in env.output("stdout"), QUICK))
        # The next record starts a new file, as a full one does.
        proc = self.launch("next", ["zorvi://elsewhere?short"])
        self.assertEqual(proc.wait(QUICK), 0)
        env.wait_log("ignored deep link zorvi://elsewhere?short")
        self.assertLessEqual(os.path.getsize(env.log_path), 40000)


class WithoutDisplay(HandoverTest):
    def test_a_launch_without_a_display_hands_over_and_loads_no_windowing_library(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        after = env.report_count()
        # Its own home folders start empty and must stay so; the runtime folder is the shared one.
        fresh = os.path.join(env.tmp, "headless-home")
        folders = {name: os.path.join(fresh, rel) for name, rel in (
            ("HOME", ""), ("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
            ("XDG_CACHE_HOME", ".cache"))}
        for path in folders.values():
            os.makedirs(path, exist_ok=True)
        runtime_before = sorted(os.listdir(env.runtime_dir))
        headless = {k: v for k, v in env.env.items() if k != "DISPLAY"}
        headless.update(folders, LD_DEBUG="libs")
        proc = self.launch("headless", ["zorvi://open?path=/app/headless"], env=headless)
        self.assertEqual(proc.wait(QUICK), 0)
        env.wait_report("load", "/app/headless", after=after)
        self.assertEqual(self.output_of("headless", "stdout"), "")
        # The loader's account of every library it initialised.
        opened = [line for line in self.output_of("headless", "stderr").splitlines()
                  if "calling init:" in line]
        self.assertTrue(opened, "the dynamic loader reported nothing")
        self.assertEqual([line for line in opened if any(w in line for w in WINDOWING)], [])
        # It created no file or folder.
        made = [os.path.join(d, f) for d, _, fs in os.walk(fresh) for f in fs]
        made += [d for d, subs, fs in os.walk(fresh) if d not in folders.values()
                 and d != fresh and not subs and not fs]
        self.assertEqual(made, [])
        self.assertEqual(sorted(os.listdir(os.path.join(fresh, ".local"))), ["share"])
        self.assertEqual(sorted(os.listdir(env.runtime_dir)), runtime_before)


class HostilePeers(HandoverTest):
    def test_idle_and_slow_peers_hold_up_neither_a_hand_over_nor_the_page(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        idle = []
        for _ in range(10):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(self.socket_path())
            idle.append(peer)
        drip = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        drip.connect(self.socket_path())
        text = b"/|/bin/zorvi|zorvi://open?path=/app/drip\0"
        frame = struct.pack("<II", 1542, len(text)) + text
        drip.send(frame[:3])
        try:
            after = env.report_count()
            started = time.monotonic()
            proc = self.launch("real", ["zorvi://open?path=/app/real"])
            self.assertEqual(proc.wait(QUICK), 0)
            self.assertLess(time.monotonic() - started, DEADLINE + MARGIN)
            env.wait_report("load", "/app/real", after=after)
            # The page answers at once while the peers are still connected.
            started = time.monotonic()
            self.assertEqual(env.run_js("/app/real", "return 6 * 7;"), 42)
            self.assertLess(time.monotonic() - started, MARGIN)
            # The slow peer sends its next byte after the deadline: it was cut off unanswered.
            time.sleep(DEADLINE + 1)
            drip.settimeout(QUICK)
            try:
                drip.send(frame[3:4])
                answer = drip.recv(1)
            except (BrokenPipeError, ConnectionResetError):
                answer = b""
            self.assertEqual(answer, b"")
            self.assertEqual(env.origin.requests_for("/app/drip"), [])
        finally:
            for peer in idle + [drip]:
                peer.close()
        self.assertIsNone(env.shell.poll())


class TooLong(HandoverTest):
    def test_a_launch_too_long_to_hand_over_is_refused_by_the_sender(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        env.wait_window()
        env.wait_report("load", "/app")
        # Arguments of more than a mebibyte in all; each stays below the system's own limit.
        args = ["x" * 100_000] * 11
        log_before = env.log_text()
        proc = self.launch("long", args)
        self.assertEqual(proc.wait(QUICK), 1)
        err = self.output_of("long", "stderr")
        self.assertIn("Zorvi is already running, and this launch's command line", err)
        self.assertIn("too long to hand over", err)
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertEqual(env.log_text(), log_before)
        self.assertIsNone(env.shell.poll())


class Activation(HandoverTest):
    """A second launch brings the main window forward under a window manager that prevents focus
    stealing (metacity): a request whose time is older than the user's last input only marks the
    window as wanting attention. Without a token the window can only offer the time of Zorvi's own
    last input; the launcher's startup id carries the time of the user's action that started the
    launch, which lets the window manager raise the window."""

    def setUp(self):
        self.env = harness.Environment(self, window_manager="metacity")

    def server_time(self, window):
        """The X server's time now, read off a property change on a window of the test's own."""
        atom = self.env.display.intern_atom("_ZORVI_TEST_TIME")
        window.change_property(atom, atom, 8, b"t")
        self.env.display.flush()
        while True:
            event = self.env.display.next_event()
            if event.type == X.PropertyNotify and event.atom == atom:
                return event.time

    def focused_top(self):
        return self.env.focused_window()

    def frame_of(self, window):
        while True:
            tree = window.query_tree()
            if tree.parent == self.env.root:
                return window
            window = tree.parent

    def other_window_in_use(self):
        """Maps a window of another program and works in it, as the user would."""
        env = self.env
        screen = env.display.screen()
        other = env.root.create_window(100, 100, 600, 500, 0, screen.root_depth,
                                       background_pixel=screen.white_pixel,
                                       event_mask=X.PropertyChangeMask)
        other.set_wm_name("Other program")
        other.map()
        env.display.sync()
        self.assertTrue(harness.wait_until(
            lambda: other.get_attributes().map_state == X.IsViewable, 10),
            "the window manager did not map the other program's window")
        env.click(other, 50, 50)
        self.assertTrue(harness.wait_until(
            lambda: self.focused_top() == self.frame_of(other), 10),
            "a click did not focus the other program's window")
        return other

    def activation_requests(self):
        """The times of the _NET_ACTIVE_WINDOW requests sent to the window manager so far."""
        env = self.env
        atom = env.display.intern_atom("_NET_ACTIVE_WINDOW")
        times = []
        env.display.sync()
        while env.display.pending_events():
            event = env.display.next_event()
            if event.type == X.ClientMessage and event.client_type == atom:
                source, when = event.data[1][0], event.data[1][1]
                if source == 1:  # asked for by an application, not a pager
                    times.append(when)
        return times

    def active_window(self):
        env = self.env
        prop = env.root.get_full_property(env.display.intern_atom("_NET_ACTIVE_WINDOW"),
                                          Xatom.WINDOW)
        return prop.value[0] if prop and len(prop.value) else None

    def is_above(self, upper, lower):
        """Whether `upper` is stacked above `lower`, as the window manager keeps them."""
        order = [w.id for w in self.env.windows()]
        return upper.id in order and lower.id in order and order.index(upper.id) > order.index(
            lower.id)

    def demands_attention(self, window):
        return "_NET_WM_STATE_DEMANDS_ATTENTION" in self.env.net_wm_state(window)

    def test_the_main_window_stays_behind_without_a_token_and_comes_forward_with_one(self):
        env = self.env
        env.origin.start()
        env.start_shell()
        main = env.wait_window()
        env.wait_report("load", "/app")
        # The window manager's requests pass through the root window: watch them.
        env.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        # The user works in Zorvi, then in another program.
        env.click(main, 200, 200)
        other = self.other_window_in_use()
        worked_in_other = self.server_time(other)
        self.activation_requests()

        # Without a token the window asks with the time of Zorvi's own last input, older than
        # the user's work elsewhere: the window manager only marks it as wanting attention.
        proc = self.launch("plain")
        self.assertEqual(proc.wait(QUICK), 0)
        self.assertTrue(harness.wait_until(lambda: self.demands_attention(main), 10),
                        "the window manager was not asked to bring the main window forward")
        plain = self.activation_requests()
        self.assertTrue(plain, "the main window did not ask to come forward")
        self.assertTrue(all(0 < t < worked_in_other for t in plain), (plain, worked_in_other))
        self.assertEqual(self.focused_top(), self.frame_of(other))
        self.assertEqual(self.active_window(), other.id)
        self.assertTrue(self.is_above(other, main), "the main window was raised without a token")

        # The launcher's startup id carries the time of the user's action that started it.
        env.click(other, 60, 60)
        launched = self.server_time(other)
        token = f"zorvi-test-{os.getpid()}_TIME{launched}"
        proc = self.launch("with-token", env=dict(env.env, DESKTOP_STARTUP_ID=token))
        self.assertEqual(proc.wait(QUICK), 0)
        self.assertTrue(harness.wait_until(
            lambda: self.focused_top() == self.frame_of(main) and
            self.active_window() == main.id, 10),
            "the main window did not come forward with the launch's token")
        self.assertTrue(self.is_above(main, other), "the main window was not raised")
        self.assertTrue(harness.wait_until(lambda: not self.demands_attention(main), 10),
                        "the main window still asks for attention once it has the focus")
        self.assertIn(launched, self.activation_requests())
        startup_id = main.get_full_property(env.display.intern_atom("_NET_STARTUP_ID"),
                                            env.display.intern_atom("UTF8_STRING"))
        self.assertEqual(startup_id.value.decode() if startup_id else None, token)


if __name__ == "__main__":
    harness.main()
