"""The installed desktop entry as a desktop user has it: `cmake --install` into the user's own
prefix, the entry registered as the handler of zorvi:// links, and links opened through the
system's openers reaching the shell, running or not. The window is tied to the entry by its class
and carries the icon.

The test program (pointed at the fixture origin) stands in for the installed one: the test's entry
is the installed entry with its Exec pointing there."""

import os
import subprocess
import time

import harness
from Xlib import Xatom

QUIET = 2  # seconds to wait for something that must not happen
QUICK = 15  # an opener handing a link to the running shell ends within this many seconds
ENTRY_ID = f"{harness.IDENTIFIER}.desktop"
SCHEME = "x-scheme-handler/zorvi"


def read_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                keys[key] = value
    return keys


class DesktopEntry(harness.ShellTest):
    def setUp(self):
        super().setUp()
        env = self.env
        prefix = os.path.join(env.home, ".local")
        self.run_tool([os.environ.get("ZORVI_CMAKE", "cmake"), "--install", harness.binary_dir(),
                       "--prefix", prefix])
        applications = os.path.join(env.data_home, "applications")
        path = os.path.join(applications, ENTRY_ID)
        self.entry = read_entry(path)
        # The entry starts the program on the PATH with the link as its only argument.
        self.assertEqual(self.entry["Exec"], "zorvi %u")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("Exec=zorvi %u",
                                 f"Exec={harness.program_path('zorvi-e2e')} %u"))
        self.run_tool(["update-desktop-database", applications])
        with open(os.path.join(applications, "mimeinfo.cache"), encoding="utf-8") as f:
            self.assertIn(f"{SCHEME}={ENTRY_ID};", f.read().splitlines())
        self.run_tool(["xdg-mime", "default", ENTRY_ID, SCHEME])
        self.assertEqual(self.run_tool(["xdg-mime", "query", "default", SCHEME]), ENTRY_ID)

    def run_tool(self, argv):
        done = subprocess.run(argv, env=self.env.env, capture_output=True, text=True,
                              timeout=harness.WAIT)
        if done.returncode != 0:
            self.env.fail(f"{argv} failed with {done.returncode}: {done.stderr}")
        return done.stdout.strip()

    def open_link(self, opener, link):
        """Opens the link the way a desktop does: `xdg-open` or `gio open`."""
        argv = ["xdg-open", link] if opener == "xdg-open" else ["gio", "open", link]
        return self.env._spawn(opener, argv)

    def assert_window_tied_to_entry(self, window):
        instance, class_name = window.get_wm_class()
        self.assertEqual((instance, class_name), (self.entry["StartupWMClass"],) * 2)
        display = self.env.display
        icon = window.get_full_property(display.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
        self.assertIsNotNone(icon, "the window has no _NET_WM_ICON")
        width, height = icon.value[0], icon.value[1]
        self.assertTrue(width > 0 and height > 0 and len(icon.value) >= 2 + width * height)
        self.assertTrue(any(pixel >> 24 for pixel in icon.value[2:2 + width * height]),
                        "the window icon is fully transparent")

    def test_links_reach_the_running_shell_without_a_second_window(self):
        env = self.env
        self.start_app()
        for opener, path in (("xdg-open", "/app/from-desktop"), ("gio", "/app/from-gio")):
            with self.subTest(opener=opener):
                proc = self.open_link(opener, f"zorvi://open?path={path}")
                try:
                    self.assertEqual(proc.wait(QUICK), 0)
                except subprocess.TimeoutExpired:
                    env.fail(f"{opener} did not end within {QUICK} s")
                load = env.wait_report("load", path)
                self.assertEqual(load["href"], harness.APP_ORIGIN + path)
                time.sleep(QUIET)
                self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assertIsNone(env.shell.poll(), "the running shell ended")

    def test_link_starts_the_shell_when_none_runs(self):
        env = self.env
        env.origin.start()
        # xdg-open runs the entry's program in the foreground: it ends when the shell does.
        opener = self.open_link("xdg-open", "zorvi://open?path=/app/from-desktop")
        window = env.wait_window()
        load = env.wait_report("load", "/app/from-desktop")
        self.assertEqual(load["href"], harness.APP_ORIGIN + "/app/from-desktop")
        self.assertEqual(len(env.windows("Zorvi")), 1)
        self.assert_window_tied_to_entry(window)
        env.close_window(window)
        try:
            self.assertEqual(opener.wait(harness.WAIT), 0)
        except subprocess.TimeoutExpired:
            env.fail("the shell started by xdg-open did not end after its window closed")


if __name__ == "__main__":
    harness.main()
