#!/usr/bin/python3
"""What a screen reader reads of the Windows game, under Wine.

Wine answers MSAA only within a process, so the game runs with a probe inside
(duplora_probed.exe, tests/win32/AccessibilityProbe.cpp) that writes what the
main window's client object tells whenever it changes, and the events the
window announces. This test presses the keys as a player does (xdotool on the
X server, openbox managing the window) and waits for what the probe wrote:
the names, roles and states of the 59 children before and after a card is
turned, the keyboard's place, and one pair played by the keys alone.

Run inside an X server of its own:
  tests/support/with-xvfb wine_accessibility.py DUPLORA_PROBED_EXE
Prints "N passed, N failed"; exits 1 on any failure.
"""
import os
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "server"))
sys.path.insert(0, str(HERE.parent.parent / "tools"))
from scoreservice import Checks  # noqa: E402
from wine_game import main_window, wine_on_openbox  # noqa: E402
from xgame import wait_for, xdotool  # noqa: E402

FACE_NAMES = (HERE.parent.parent / "assets" / "card-names.txt").read_text(encoding="utf-8").split()

# MSAA's roles and states (oleacc.h).
ROLE_LINK, ROLE_STATICTEXT, ROLE_TEXT, ROLE_PUSHBUTTON = 0x1E, 0x29, 0x2A, 0x2B
FOCUSED, READONLY, INVISIBLE, UNAVAILABLE, FOCUSABLE = 0x4, 0x40, 0x8000, 0x1, 0x100000
NEW_GAME, TIME, ATTEMPTS, WEB_SITE, PROTOCOL = 55, 56, 57, 58, 59
CHILD = re.compile(r"child (\d+) role (-?\d+) state (-?\d+) name (.*)")


class Probe:
    """The probe's file, read as it grows."""

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            return Path(self.path).read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def latest(self):
        """The last whole snapshot: {child: (role, state, name)} and the focus."""
        blocks = re.findall(r"snapshot\n(.*?)end\n", self.text(), re.S)
        if not blocks:
            return None
        children, focus = {}, None
        for line in blocks[-1].splitlines():
            if match := CHILD.fullmatch(line):
                children[int(match[1])] = (int(match[2]), int(match[3]), match[4])
            elif line.startswith("focus "):
                focus = int(line.split()[1])
        return children, focus

    def wait(self, condition, what):
        """The first snapshot for which condition(children, focus) holds."""
        return wait_for(lambda: (now := self.latest()) and condition(*now) and now, what)

    def events(self, kind):
        return [int(n) for n in re.findall(rf"^event {kind} (-?\d+)$", self.text(), re.M)]


def name(children, position):
    return children[position][2]


def face_of(children, position):
    prefix = f"Karte {position}, "
    label = name(children, position)
    return label[len(prefix):] if label.startswith(prefix) and label[len(prefix):] in FACE_NAMES else None


class Player:
    """Plays by the keys: Home, then Right to the card, then Space."""

    def __init__(self, probe):
        self.probe = probe

    def go_to(self, position):
        # No card has left the board yet: Right steps one position at a time.
        xdotool("key", "Home", *(["Right"] * (position - 1)))
        self.probe.wait(lambda children, focus: focus == position, f"the keyboard on card {position}")

    def turn(self, position):
        self.go_to(position)
        xdotool("key", "space")
        children, _ = self.probe.wait(lambda children, _: face_of(children, position), f"card {position} turned")
        return face_of(children, position)

    def wait_turned_back(self, *positions):
        self.probe.wait(lambda children, _: all(name(children, p) == f"Karte {p}, verdeckt" for p in positions),
                        f"cards {positions} turned back")

    def one_pair(self, first, first_face):
        """Goes on from a turned card until a pair is taken; returns its positions."""
        seen = {}
        open_card = (first, first_face)
        position = 0
        while True:
            if open_card is None:
                position = next_position(position, seen, first)
                face = self.turn(position)
                partner = seen.get(face)
                if partner:
                    self.turn(partner)
                    return partner, position
                seen[face] = position
                open_card = (position, face)
                continue
            card, face = open_card
            partner = seen.get(face)
            if partner and partner != card:
                self.turn(partner)
                return partner, card
            position = next_position(position, seen, first)
            other = self.turn(position)
            if other == face:
                return card, position
            seen.setdefault(face, card)
            seen[other] = position
            self.wait_turned_back(card, position)
            open_card = None


def next_position(position, seen, first):
    position += 1
    while position == first or position in seen.values():
        position += 1
    return position


def main():
    exe = os.path.realpath(sys.argv[1])
    checks = Checks()
    with wine_on_openbox() as (wine, folder):
        probe = Probe(os.path.join(folder, "probe.txt"))
        wine.start(exe, env={"DUPLORA_ACCESSIBILITY_PROBE": "Z:" + probe.path.replace("/", "\\")})
        window = main_window()
        children, _ = probe.wait(lambda children, _: len(children) == 59, "the first snapshot")
        checks.expect("card 12 before it is turned", children[12][0::2],
                      (ROLE_PUSHBUTTON, "Karte 12, verdeckt"))
        checks.true("card 12 can take the keyboard", children[12][1] & FOCUSABLE)
        checks.expect("the header's labels and links", [children[c][0::2] for c in (NEW_GAME, TIME, ATTEMPTS)],
                      [(ROLE_LINK, "Neues Spiel"), (ROLE_STATICTEXT, "Zeit: 00:00"),
                       (ROLE_STATICTEXT, "Versuche: 0")])
        checks.expect("the web-site link", children[WEB_SITE][0], ROLE_LINK)
        checks.expect("the protocol", children[PROTOCOL][0::2], (ROLE_TEXT, "Protokoll"))
        checks.true("the protocol is read-only and hidden",
                    children[PROTOCOL][1] & (READONLY | INVISIBLE) == READONLY | INVISIBLE)
        controls = dict(re.findall(r"^control (\S+) (.*)$", probe.text(), re.M))
        checks.expect("the edit controls' names", controls,
                      {"protocol": "Protokoll", "name-field": "Dein Name:"})

        # A click on the header's empty middle gives the window the keyboard.
        xdotool("mousemove", "--window", window, 300, 12, "click", "1")
        xdotool("key", "Right", "Right", "Down")  # from card 1 to card 12
        children, _ = probe.wait(lambda children, focus: focus == 12, "the keyboard on card 12")
        checks.true("card 12 is focused", children[12][1] & FOCUSED)
        checks.true("the move was announced", 12 in probe.events("focus"), probe.events("focus"))
        xdotool("key", "space")
        children, _ = probe.wait(lambda children, _: face_of(children, 12), "card 12 named by its face")
        face = face_of(children, 12)
        checks.true("card 12 turned is named by its face", face, name(children, 12))
        checks.true("the turn was announced", 12 in probe.events("name"), probe.events("name"))

        pair = Player(probe).one_pair(12, face)
        children, _ = probe.wait(lambda children, _: all(name(children, p).endswith("entfernt") for p in pair),
                                 "the pair removed")
        checks.expect("the pair's names", [name(children, p) for p in pair],
                      [f"Karte {p}, entfernt" for p in pair])
        checks.true("the pair is invisible and unavailable",
                    all(children[p][1] & (INVISIBLE | UNAVAILABLE) == INVISIBLE | UNAVAILABLE for p in pair))
        checks.true("the removal was announced", all(p in probe.events("state") for p in pair),
                    probe.events("state"))
        checks.true("the attempts are counted", name(children, ATTEMPTS) != "Versuche: 0",
                    name(children, ATTEMPTS))
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
