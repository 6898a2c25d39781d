#!/usr/bin/python3
"""The API key as the accessibility bus tells it, in the real program.

Any program of a session can listen on the accessibility bus. This one starts the real program in a private Xvfb
display and D-Bus session, with an unlocked gnome-keyring and the accessibility bus on (as a screen reader turns it
on), listens for "object:text-changed" there, and works the API Key entry as a user does: types a key, selects it
and pastes another over it, switches provider and back (the entry takes each provider's key) and clears it. Every
change to the entry must be heard as mask characters at the change's position, one for each character that it
stands for; the Base URL entry beside it is heard in its real text.

Usage: key_on_the_bus.py STOVRIN_BINARY
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The display and the keyring are started as the end-to-end run starts them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_driver import start_keyring, start_xvfb  # noqa: E402

INNER = "STOVRIN_KEY_ON_THE_BUS"
WAIT = 15.0  # seconds; every wait for a condition ends after this long at most
MASK = "\u2022"
TYPED = "sk-ant-typed-0001"
PASTED = "sk-ant-pasted-0002"
OTHER = "sk-openai-typed-0003"
URL = "http://127.0.0.1:9/"


class Failed(Exception):
    pass


def wait_for(condition, what, pump=None):
    deadline = time.monotonic() + WAIT
    while True:
        if pump is not None:
            pump()
        try:
            value = condition()
        except Exception:  # the accessible tree changes under the walk while the window updates
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"waited {WAIT:g} s for {what}")
        time.sleep(0.05)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=WAIT)


class Bus:
    """The listener, and the program's window as the accessibility interface shows it."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi = Atspi
        self.context = GLib.MainContext.default()
        self.heard = []  # (source name, kind, position, length, text)
        self.listener = Atspi.EventListener.new(self._record)
        self.listener.register("object:text-changed")
        self.app = None

    def _record(self, event):
        try:
            name = event.source.get_name()
        except Exception:
            name = None
        self.heard.append((name, event.type.rpartition(":")[2], event.detail1, event.detail2, event.any_data))

    def pump(self):
        while self.context.iteration(False):
            pass

    def told(self, name):
        self.pump()
        return [h[1:] for h in self.heard if h[0] == name]

    def find_app(self, pid):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                self.app = app
                return app
        return None

    def all(self, role, root=None):
        found = []

        def walk(node):
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is None:
                    continue
                if child.get_role_name() == role:
                    found.append(child)
                walk(child)

        walk(root or self.app)
        return found

    def entry(self, name):
        # A masked entry is a password text while it holds a value.
        return next((n for role in ("text", "password text") for n in self.all(role) if n.get_name() == name), None)

    def has(self, node, state):
        return node.get_state_set().contains(getattr(self.Atspi.StateType, state))

    def text(self, node):
        return node.get_text(0, node.get_character_count())

    def box(self, node):
        e = node.get_extents(self.Atspi.CoordType.SCREEN)
        return e.x, e.y, e.x + e.width, e.y + e.height

    def click(self, node):
        x0, y0, x1, y1 = self.box(node)
        xdotool("mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "click", "1")

    def click_entry(self, name):
        node = wait_for(lambda: self.entry(name), f"the {name} entry", self.pump)
        self.click(node)
        wait_for(lambda: self.has(self.entry(name), "FOCUSED"), f"the {name} entry to take the focus", self.pump)

    def settled(self, name, length):
        """Waits until the entry reads `length` characters."""
        wait_for(lambda: len(self.text(self.entry(name))) == length, f"{name} to hold {length} characters",
                 self.pump)

    def pick_provider(self, name):
        combo = self.all("combo box")[0]
        self.click(combo)
        drop_down = wait_for(lambda: next((n for n in self.all("list", combo) if self.has(n, "SHOWING")), None),
                             "the open drop-down list", self.pump)
        item = wait_for(lambda: next((n for n in self.all("list item", drop_down) if n.get_name() == name), None),
                        f"the list item {name!r}", self.pump)
        x0, y0, x1, y1 = self.box(drop_down)
        wait_for(lambda: x0 <= self.box(item)[0] and self.box(item)[3] <= y1 + 1, f"{name!r} inside the open list",
                 self.pump)
        self.click(item)
        wait_for(lambda: self.all("combo box")[0].get_name() == name, f"the provider selector to show {name!r}",
                 self.pump)


def expected_key_changes():
    """What the API Key entry tells, in the real text: (kind, position, text)."""
    changes = [("insert", i, c) for i, c in enumerate(TYPED)]
    changes += [("delete", 0, TYPED), ("insert", 0, PASTED)]  # select all, paste over
    changes += [("delete", 0, PASTED)]  # to OpenAI, which has no key: the placeholder's swap is no change
    changes += [("insert", i, c) for i, c in enumerate(OTHER)]
    changes += [("delete", 0, OTHER), ("insert", 0, PASTED)]  # back to Anthropic, with its key
    changes += [("delete", 0, PASTED)]  # select all, Backspace
    return changes


def run(binary, bus, log):
    env = dict(os.environ)
    for name in ("QT_QPA_PLATFORM", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    program = subprocess.Popen([binary], env=env, cwd=env["HOME"], stdout=log, stderr=log)
    clipboard = None
    try:
        wait_for(lambda: bus.find_app(program.pid), "the program on the accessibility bus", bus.pump)
        wait_for(lambda: bus.entry("API Key") and bus.has(bus.entry("API Key"), "SHOWING"),
                 "the settings panel with the API Key entry", bus.pump)

        # An entry that is not masked: its typing is heard as typed, which also shows that the program tells.
        bus.click_entry("Base URL")
        xdotool("type", "--delay", "15", "--", URL)
        wait_for(lambda: "".join(t for kind, _, _, t in bus.told("Base URL") if kind == "insert") == URL,
                 "the Base URL's typing on the bus", bus.pump)

        bus.click_entry("API Key")
        xdotool("type", "--delay", "15", "--", TYPED)
        bus.settled("API Key", len(TYPED))

        clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clipboard.stdin.write(PASTED.encode())
        clipboard.stdin.close()
        xdotool("key", "ctrl+a", "ctrl+v")
        bus.settled("API Key", len(PASTED))

        bus.pick_provider("OpenAI (GPT)")
        bus.settled("API Key", 0)
        bus.click_entry("API Key")
        xdotool("type", "--delay", "15", "--", OTHER)
        bus.settled("API Key", len(OTHER))

        bus.pick_provider("Anthropic (Claude)")
        bus.settled("API Key", len(PASTED))
        bus.click_entry("API Key")
        xdotool("key", "ctrl+a", "BackSpace")
        bus.settled("API Key", 0)

        expected = expected_key_changes()
        try:
            wait_for(lambda: len(bus.told("API Key")) >= len(expected), "the API Key's changes on the bus", bus.pump)
        except Failed:
            pass  # what was heard is compared below
        time.sleep(0.5)  # anything more that the program tells comes in and is compared too
        return bus.told("API Key"), expected
    finally:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(WAIT)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        if clipboard is not None and clipboard.poll() is None:
            clipboard.kill()
            clipboard.wait()


def check(told, expected, everything):
    failures = []
    want = [(kind, position, len(text), MASK * len(text)) for kind, position, text in expected]
    if told != want:
        failures.append(f"the API Key entry's changes on the bus are not its mask: heard {len(told)} changes, "
                        f"expected {len(want)}")
        for i in range(max(len(told), len(want))):
            got = told[i] if i < len(told) else None
            exp = want[i] if i < len(want) else None
            if got != exp:
                failures.append(f"  change {i}: heard {got!r}, expected {exp!r}")
    for name, kind, position, length, text in everything:
        if any(secret in (text or "") for secret in (TYPED, PASTED, OTHER)):
            failures.append(f"a key went out on the bus: {name!r} {kind} at {position}: {text!r}")
    return failures


def inner(binary):
    work = os.environ[INNER]
    os.makedirs(os.path.join(work, "home"), mode=0o700, exist_ok=True)
    os.environ["HOME"] = os.path.join(work, "home")
    keyring_pid = start_keyring(work)
    try:
        # Assistive technology on, as a screen reader's start turns it on.
        from gi.repository import Gio, GLib
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                          GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))), None,
                          Gio.DBusCallFlags.NONE, int(WAIT * 1000), None)
        bus = Bus()
        with open(os.path.join(work, "stovrin.log"), "ab") as log:
            try:
                told, expected = run(binary, bus, log)
            except Failed as error:
                print(f"FAIL: {error}")
                return 1
        for name, kind, position, length, text in bus.heard:
            print(f"heard: {name!r} {kind} at {position}, {length}: {text!r}")
        failures = check(told, expected, bus.heard)
        for failure in failures:
            print("FAIL: " + failure)
        if failures:
            return 1
        print(f"PASS: the API Key entry told {len(told)} changes on the bus, each in its mask")
        return 0
    finally:
        if keyring_pid:
            try:
                os.kill(keyring_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def outer(binary):
    work = tempfile.mkdtemp(prefix="stovrin-bus-")
    try:
        with open(os.path.join(work, "xvfb.log"), "wb") as log:
            xvfb, display = start_xvfb(log)
        try:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "GNOME_KEYRING", "AT_SPI"))}
            env.update({"DISPLAY": display, INNER: work})
            return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), binary],
                                  env=env, timeout=240).returncode
        finally:
            xvfb.terminate()
            xvfb.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    sys.exit(inner(binary) if os.environ.get(INNER) else outer(binary))
