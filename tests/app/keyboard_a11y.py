#!/usr/bin/python3
"""Plays a whole game of the real program with the keyboard alone, as a blind
player with a screen reader would: the faces are read from what the program
tells assistive technology, the cards are reached with the arrow keys, Home
and End and turned with Space and Enter, and the score dialog is left with Tab
and Space.

Checks on the way what a screen reader finds over AT-SPI: the main window as a
frame named by its title, the 54 cards as buttons named "Karte N, verdeckt"
that are renamed by their face when turned and "entfernt" when removed, the
header's labels and links, the protocol as a named read-only text, and in the
score dialog the name field labelled "Dein Name:" and the two links.

Run inside an X server with a D-Bus session of its own (the AT-SPI bus starts
on it):  tests/support/with-xvfb dbus-run-session -- keyboard_a11y.py PATH-TO-duplora
The script starts a window manager (openbox) itself. Prints "N passed,
N failed"; exits 1 on any failure.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from xgame import start_window_manager, wait_for, windows_named  # noqa: E402

TITLE = "Zendavo Duplora"
CELLS = 54
REPO = Path(__file__).resolve().parent.parent.parent
FACE_NAMES = (REPO / "assets" / "card-names.txt").read_text(encoding="utf-8").split()

results = []


def expect(name, got, wanted):
    results.append(got == wanted)
    if got != wanted:
        print(f"FAIL: {name}: expected {wanted!r}, got {got!r}", flush=True)
    return got == wanted


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "15", *names], check=True)


def descendants(accessible):
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def focused(accessible):
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "duplora":
            return app
    return None


def top_level(app, role):
    """The shown window of the role and title; hidden ones stay in the tree."""
    return next((w for w in app if w is not None and w.getRoleName() == role and w.name == TITLE
                 and w.getState().contains(pyatspi.STATE_SHOWING)), None)


class Board:
    """The main window as a screen reader sees it."""

    def __init__(self, frame):
        self.frame = frame
        self.cells = {}
        self.by_name = {}
        for accessible in descendants(frame):
            name = accessible.name
            if accessible.getRoleName() == "push button" and name.startswith("Karte "):
                self.cells[int(name.split(",")[0].split()[1])] = accessible
            self.by_name.setdefault(name, accessible)

    def state(self, position):
        return self.cells[position].name.partition(", ")[2]

    def present(self):
        return [p for p in range(1, CELLS + 1) if self.state(p) != "entfernt"]

    def go(self, position):
        """Moves the keyboard to a card: Home and Right, or End and Left."""
        for _ in range(5):
            present = self.present()
            index = present.index(position)
            if index <= len(present) // 2:
                keys("Home", *["Right"] * index)
            else:
                keys("End", *["Left"] * (len(present) - 1 - index))
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                if focused(self.cells[position]):
                    return
                time.sleep(0.05)
            # A pair went away meanwhile: count the cells again.
        sys.exit(f"keyboard_a11y: the keyboard does not reach card {position}")

    def turn(self, position, key="space"):
        """Turns a face-down card with the keyboard and returns its face's name."""
        self.go(position)
        keys(key)
        return wait_for(lambda: (state := self.state(position)) != "verdeckt" and state, f"the face of card {position}")


def check_main_window(board):
    expect("main window is a frame named by its title", (board.frame.getRoleName(), board.frame.name), ("frame", TITLE))
    expect("54 cards, all face down", sorted(board.cells), list(range(1, CELLS + 1)))
    expect("cards are buttons named by position", {board.cells[p].name for p in board.cells},
           {f"Karte {p}, verdeckt" for p in range(1, CELLS + 1)})
    for name, role in [("Neues Spiel", "link"), ("www.zendavo.de", "link"),
                       ("Zeit: 00:00", "label"), ("Versuche: 0", "label")]:
        found = board.by_name.get(name)
        expect(f"header: {name}", found.getRoleName() if found else None, role)
    protocol = board.by_name.get("Protokoll")
    expect("protocol is a text", protocol.getRoleName() if protocol else None, "text")
    if protocol:
        states = protocol.getState()
        expect("protocol is read-only",
               (states.contains(pyatspi.STATE_EDITABLE), states.contains(pyatspi.STATE_READ_ONLY)), (False, True))
        text = protocol.queryText()
        expect("protocol's first line", text.getText(0, text.characterCount).split("\n")[0], "Protokoll (STRG + P)")
    expect("the keyboard starts on card 1", focused(board.cells[1]), True)
    press = board.cells[1].queryAction()
    expect("a card can be pressed", "Press" in [press.getName(i) for i in range(press.nActions)], True)


def play(board):
    """Plays the whole game by keys with a perfect memory; returns the attempts."""
    unseen = list(range(1, CELLS + 1))
    seen = {}  # face -> a card seen once and still on the board
    attempts = pairs = 0
    first_turn = True
    while pairs < CELLS // 2:
        first = unseen.pop(0)
        face = board.turn(first)
        if first_turn:
            expect("a turned card is named by its face", face in FACE_NAMES, True)
            expect("the others stay face down", board.state(2), "verdeckt")
            first_turn = False
        if face in seen:
            board.turn(seen.pop(face), key="Return")
            attempts += 1
            pairs += 1
            continue
        seen[face] = first
        second = unseen.pop(0)
        other = board.turn(second, key="Return")
        attempts += 1
        if other == face:
            del seen[face]
            pairs += 1
        elif other in seen:
            # Its partner is known: the next attempt takes the pair (the key
            # also turns the two cards of this attempt back at once).
            board.turn(seen.pop(other))
            board.go(second)
            keys("space")
            attempts += 1
            pairs += 1
        else:
            seen[other] = second
        if pairs == 1 and other == face:
            wait_for(lambda: board.state(first) == "entfernt", "the first pair to be named removed")
    return attempts


def outer_frame(window):
    """(left, top, width, height) of a window's outer frame: its client area grown
    by the frame extents the window manager announces."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    value = {key: int(line.split(":")[1]) for line in info.splitlines()
             for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
             if line.strip().startswith(key + ":")}
    extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    left, right, top, bottom = (int(n) for n in extents.split("=")[1].split(",")) if "=" in extents else (0, 0, 0, 0)
    return (value["Absolute upper-left X"] - left, value["Absolute upper-left Y"] - top,
            value["Width"] + left + right, value["Height"] + top + bottom)


def framed(window):
    """Whether the window manager has framed the window (announced its extents)."""
    extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    return "=" in extents


def dialog_frame_centred_on_main_frame():
    """The dialog's frame where centring it on the main window's frame puts it
    (negative offsets taken as 0), and where it is; None until both are mapped."""
    frames = sorted((outer_frame(w) for w in windows_named(f"^{TITLE}$")), key=lambda f: f[2])
    if len(frames) != 2:
        return None
    dialog, main = frames
    wanted = (max(0, main[0] + (main[2] - dialog[2]) // 2), max(0, main[1] + (main[3] - dialog[3]) // 2))
    return wanted, dialog[:2]


def check_dialog(app, window, board):
    dialog = wait_for(lambda: top_level(app, "dialog"), "the score dialog")
    # The dialog places its frame once, before it is mapped; it stands where it
    # stays once the window manager has framed it.
    wait_for(lambda: any(framed(w) for w in windows_named(f"^{TITLE}$") if w != window),
             "the dialog framed by the window manager")
    placed = dialog_frame_centred_on_main_frame()
    expect("the dialog's frame is centred on the main window's frame", placed and placed[1], placed and placed[0])
    found = {}
    for accessible in descendants(dialog):
        found.setdefault((accessible.getRoleName(), accessible.name), accessible)
    entry = found.get(("text", "Dein Name:"))
    expect("the name field is named by its label", entry is not None, True)
    label = found.get(("label", "Dein Name:"))
    targets = []
    if label:
        for relation in label.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
                targets += [relation.getTarget(i) for i in range(relation.getNTargets())]
    expect("the label names the name field", entry is not None and entry in targets, True)
    send = found.get(("link", "Punktestand absenden"))
    decline = found.get(("link", "Nein Danke, nicht senden"))
    expect("the two links", (send is not None, decline is not None), (True, True))
    expect("the name field has the focus", entry is not None and focused(entry), True)
    # Nothing under the modal dialog acts, not even for a screen reader: the
    # press is taken (the call returns once the game has handled it) and
    # neither the game nor the dialog goes.
    new_game = board.by_name["Neues Spiel"].queryAction()
    new_game.doAction(0)
    expect("a screen reader's press on Neues Spiel under the dialog does nothing",
           (top_level(app, "dialog") is not None, windows_named(f"^{TITLE}$").count(window)), (True, 1))
    subprocess.run(["xdotool", "type", "--delay", "20", "Max"], check=True)
    keys("Tab")
    expect("Tab reaches the send link", send is not None and wait_for(lambda: focused(send), "the send link"), True)
    keys("Tab")
    expect("Tab reaches the decline link", decline is not None and wait_for(lambda: focused(decline), "the link"), True)
    keys("space")
    wait_for(lambda: top_level(app, "dialog") is None, "the dialog to close")


def main():
    exe = os.path.realpath(sys.argv[1])
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_LOGGING_RULES="duplora.protocol.info=true")
    for name in ("QT_QPA_PLATFORM", "DUPLORA_SCORE_BASE_ADDRESS", "DUPLORA_SCORE_CHECK_SECRET"):
        env.pop(name, None)
    manager = start_window_manager()
    with tempfile.TemporaryFile() as stderr:
        game = subprocess.Popen([exe], env=env, stderr=stderr)
        try:
            app = wait_for(application, "the program on the AT-SPI bus")
            frame = wait_for(lambda: top_level(app, "frame"), "the main window")
            # As a player would click on it, should another window have the focus.
            window = wait_for(lambda: windows_named(f"^{TITLE}$"), "the main window on the screen")[0]
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
            board = wait_for(lambda: (b := Board(frame)) and len(b.cells) == CELLS and b, "the 54 cards")
            wait_for(lambda: focused(board.cells[1]), "the keyboard on card 1")
            check_main_window(board)
            attempts = play(board)
            check_dialog(app, window, board)
            expect("attempts label", board.by_name["Versuche: 0"].name, f"Versuche: {attempts}")
            expect("every card named removed", set(board.state(p) for p in board.cells), {"entfernt"})
            expect("the keyboard waits on Neues Spiel",
                   wait_for(lambda: focused(board.by_name["Neues Spiel"]), "the focus on Neues Spiel"), True)
        finally:
            game.kill()
            game.wait()
            manager.kill()
            manager.wait()
        stderr.seek(0)
        log = stderr.read().decode("utf-8", "replace")
    protocol = [line.partition(": ")[2] for line in log.splitlines() if line.startswith("duplora.protocol: ")]
    expect("protocol", protocol[2:], ["> Spiel gestartet", f"> Spiel mit {attempts} Versuchen beendet"])

    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
