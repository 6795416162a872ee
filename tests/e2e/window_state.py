"""The window-state file: written at exit for the main window only, applied at the next start."""

import json
import os
import time

import harness

MEMBERS = ("width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
           "fullscreen")


def document(states):
    """The file as the shell writes it: two-space indent, LF, no final line break."""
    if not states:
        return "{}"
    blocks = []
    for label, state in states.items():
        lines = [f'    "{name}": {json.dumps(state[name])}' for name in MEMBERS]
        blocks.append(f'  {json.dumps(label)}: {{\n' + ",\n".join(lines) + "\n  }")
    return "{\n" + ",\n".join(blocks) + "\n}"


def state(width, height, x, y, prev_x=0, prev_y=0):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x,
            "prev_y": prev_y, "maximized": False, "visible": True, "decorated": True,
            "fullscreen": False}


class StateFile:
    """The state file of the test's environment."""

    @property
    def state_path(self):
        return os.path.join(self.env.config_home, harness.IDENTIFIER, ".window-state.json")

    def write_file(self, text):
        os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
        with open(self.state_path, "w", newline="") as f:
            f.write(text)

    def read_file(self):
        with open(self.state_path, "rb") as f:
            return f.read().decode("utf-8")

    def close_and_exit(self, window):
        self.env.close_window(window)
        self.assertEqual(self.env.wait_exit(), 0)

    def settle(self, window, expected=None):
        """Waits until the window's geometry stops changing (and equals `expected`, if given)."""
        last = [None]

        def steady():
            now = self.env.geometry(window)
            ok = now == last[0] and (expected is None or now == expected)
            last[0] = now
            return now if ok else None

        found = harness.wait_until(steady, interval=0.3)
        if not found:
            self.env.fail(f"the window's geometry did not settle at {expected}: {last[0]}")
        return found

    def folder_entries(self):
        return sorted(os.listdir(os.path.dirname(self.state_path)))



class WindowState(StateFile, harness.ShellTest):
    def test_first_run_writes_the_main_window_after_close(self):
        self.assertFalse(os.path.exists(self.state_path))
        window, _ = self.start_app()
        x, y, width, height = self.settle(window)
        self.assertEqual((width, height), (1280, 832))
        self.assertFalse(os.path.exists(self.state_path))  # nothing written before the exit
        self.close_and_exit(window)

        text = self.read_file()
        self.assertEqual(len(text.split("\n")), 14)
        saved = json.loads(text)
        self.assertEqual(list(saved), ["main"])
        main = saved["main"]
        self.assertEqual((main["width"], main["height"], main["x"], main["y"]),
                         (1280, 832, x, y))
        self.assertEqual(text, document({"main": dict(main)}))
        self.assertEqual((main["maximized"], main["visible"], main["decorated"],
                          main["fullscreen"]), (False, True, True, False))
        self.assertEqual(self.folder_entries(), [".window-state.json"])

    def test_saved_size_and_position_are_applied(self):
        self.write_file(document({"main": state(900, 600, 200, 150)}))
        window, load = self.start_app()
        self.assertEqual(self.settle(window, (200, 150, 900, 600)), (200, 150, 900, 600))
        self.assertEqual((load["width"], load["height"]), (900, 600))
        self.close_and_exit(window)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]),
                         (900, 600, 200, 150))

    def test_position_off_every_monitor_is_not_applied_but_the_size_is(self):
        self.write_file(document({"main": state(900, 600, 5000, 4000)}))
        window, _ = self.start_app()
        x, y, width, height = self.settle(window)
        self.assertEqual((width, height), (900, 600))
        self.assertTrue(0 <= x < 1920 and 0 <= y < 1080, (x, y))
        self.close_and_exit(window)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]),
                         (900, 600, x, y))

    def check_ignored_and_replaced(self, text):
        self.write_file(text)
        window, _ = self.start_app()
        _, _, width, height = self.settle(window)
        self.assertEqual((width, height), (1280, 832))
        self.close_and_exit(window)
        saved = json.loads(self.read_file())
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1280, 832))

    def test_file_with_a_syntax_error_is_ignored_and_replaced(self):
        self.check_ignored_and_replaced('{"main": {"width": 900, "height": 600')

    def test_file_with_a_negative_width_is_ignored_and_replaced(self):
        self.check_ignored_and_replaced(document({"main": state(-900, 600, 10, 10)}))

    def test_file_with_text_after_the_object_is_ignored_and_replaced(self):
        self.check_ignored_and_replaced(document({"main": state(900, 600, 10, 10)}) + "\n{}")

    def test_what_is_not_a_small_regular_file_is_not_read(self):
        # Each would hang the start (a FIFO without a writer) or be read without end (a device, a
        # huge file) by a reader that trusts the path; the shell starts as without a file, says
        # so once in its log and replaces the thing at exit.
        huge = document({"main": state(900, 600, 10, 10)}).ljust(10 * 1024 * 1024)
        cases = {
            "fifo": (lambda: os.mkfifo(self.state_path), "not a regular file"),
            "link to /dev/zero": (lambda: os.symlink("/dev/zero", self.state_path),
                                  "not a regular file"),
            "10 MB file": (lambda: self.write_file(huge), "larger than 65536 bytes"),
        }
        self.env.origin.start()
        for what, (make, reason) in cases.items():
            with self.subTest(what):
                if os.path.lexists(self.state_path):
                    os.remove(self.state_path)
                if os.path.exists(self.env.log_path):
                    os.remove(self.env.log_path)
                os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
                make()
                self.env.start_shell()
                window = self.env.wait_window()
                _, _, width, height = self.settle(window)
                self.assertEqual((width, height), (1280, 832))
                self.close_and_exit(window)
                lines = [l for l in self.env.log_text().splitlines() if "fw::window_state" in l]
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].endswith(f"ignored {self.state_path}: {reason}"),
                                lines[0])
                self.assertEqual(json.loads(self.read_file())["main"]["width"], 1280)
                self.assertEqual(self.folder_entries(), [".window-state.json"])

    def test_child_windows_are_never_saved_and_other_labels_are_kept(self):
        other = state(300, 200, 1, 2, 3, 4)
        self.write_file(document({"main": state(900, 600, 100, 100), "other": other}))
        window, _ = self.start_app()
        self.settle(window, (100, 100, 900, 600))
        self.env.run_js("/app", "window.open('/app/one');")
        child = self.env.window_by_role("child-1")
        self.env.wait_report("load", "/app/one")
        child.configure(x=400, y=300, width=700, height=500)
        self.env.display.sync()
        time.sleep(1)
        self.env.close_window(child)
        harness.wait_until(lambda: not self.env.windows() or len(self.env.windows()) == 1)
        self.close_and_exit(window)

        saved = json.loads(self.read_file())
        self.assertEqual(sorted(saved), ["main", "other"])
        self.assertEqual(saved["other"], other)
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (900, 600))


class WindowStateUnderAWindowManager(StateFile, harness.ShellTest):
    """Maximising needs a window manager: it places the window and reports the state back."""

    def setUp(self):
        self.env = harness.Environment(self, self.icon_status, window_manager=True)

    def start_maximised(self):
        self.env.start_shell()
        window = self.env.wait_window()
        self.env.wait_report("load", "/app", after=self.env.report_count())
        if not harness.wait_until(lambda: self.env.is_maximized(window)):
            self.env.fail(f"the window is not maximised: {self.env.net_wm_state(window)}")
        return window

    def test_maximised_state_comes_back_the_same_on_every_run(self):
        maximised = dict(state(900, 600, 0, 0, prev_x=300, prev_y=200), maximized=True)
        text = document({"main": maximised})
        self.write_file(text)
        self.env.origin.start()
        for run in range(3):
            with self.subTest(run=run):
                window = self.start_maximised()
                self.settle(window)
                self.close_and_exit(window)
                self.assertEqual(self.read_file(), text)

        # Un-maximised, the window goes back to where it was before it was maximised.
        window = self.start_maximised()
        self.env.set_maximized(window, False)
        if not harness.wait_until(lambda: not self.env.is_maximized(window)):
            self.env.fail("the window manager did not restore the window")
        self.settle(window)
        self.close_and_exit(window)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"],
                          saved["maximized"]), (300, 200, 900, 600, False))


class UsersMaximise(StateFile):
    """A user's maximise and close keep the normal place from before it, whatever the window
    manager reports while the window is maximised. The suites below run it under two."""

    window_manager = None

    def setUp(self):
        self.env = harness.Environment(self, self.icon_status, window_manager=self.window_manager)

    def wait_placed(self, window, origin, size):
        def placed():
            return (self.env.frame_origin(window) == origin and
                    tuple(self.env.geometry(window)[2:]) == size)

        if not harness.wait_until(placed):
            self.env.fail(f"the window is not at {origin} with {size}: "
                          f"{self.env.frame_origin(window)}, {self.env.geometry(window)}")
        self.settle(window)

    def set_maximized(self, window, on):
        self.env.set_maximized(window, on)
        if not harness.wait_until(lambda: self.env.is_maximized(window) == on):
            self.env.fail(f"the window manager did not {'maximise' if on else 'restore'} the "
                          f"window: {self.env.net_wm_state(window)}")
        self.settle(window)

    def test_maximise_and_close_keep_the_place_from_before(self):
        self.assertFalse(os.path.exists(self.state_path))
        window, _ = self.start_app()
        self.settle(window)
        self.env.move_resize(window, 300, 200, 900, 600)
        self.wait_placed(window, (300, 200), (900, 600))
        self.set_maximized(window, True)
        self.close_and_exit(window)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["prev_x"], saved["prev_y"], saved["width"], saved["height"],
                          saved["maximized"]), (300, 200, 900, 600, True), saved)

        # The next run comes up maximised and un-maximises to that place.
        self.env.start_shell()
        window = self.env.wait_window()
        self.env.wait_report("load", "/app", after=self.env.report_count())
        if not harness.wait_until(lambda: self.env.is_maximized(window)):
            self.env.fail(f"the window is not maximised: {self.env.net_wm_state(window)}")
        self.settle(window)
        self.set_maximized(window, False)
        self.wait_placed(window, (300, 200), (900, 600))
        self.close_and_exit(window)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"],
                          saved["maximized"]), (300, 200, 900, 600, False), saved)

    def test_a_pages_window_close_saves_like_the_close_button(self):
        window, _ = self.start_app()
        self.settle(window)
        self.env.move_resize(window, 300, 200, 900, 600)
        self.wait_placed(window, (300, 200), (900, 600))
        self.set_maximized(window, True)
        # The start page replaced itself, so the application page may close its window.
        self.env.start_script("/app", "window.close(); return true;")
        self.assertEqual(self.env.wait_exit(), 0)
        saved = json.loads(self.read_file())["main"]
        self.assertEqual((saved["prev_x"], saved["prev_y"], saved["width"], saved["height"],
                          saved["maximized"]), (300, 200, 900, 600, True), saved)


class UsersMaximiseUnderOpenbox(UsersMaximise, harness.ShellTest):
    window_manager = "openbox"


class UsersMaximiseUnderMetacity(UsersMaximise, harness.ShellTest):
    window_manager = "metacity"


if __name__ == "__main__":
    harness.main()
