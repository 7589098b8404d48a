"""Plays Duplora from outside, as a player at an X server would.

Shared by tools/make-screenshots and tests/app/score_e2e.py: it finds the
program's windows with xdotool, clicks cards, reads each face from the screen
and plays a whole game with a perfect memory. Run it inside Xvfb, with no
window manager, so window and client area are the same.
"""
import os
import re
import subprocess
import sys
import threading
import time

from PIL import ImageGrab

TITLE = "^Zendavo Duplora$"
COLUMNS, ROWS = 9, 6
# The middle of a picture: the face's drawing, the same in every cell.
FACE_BOX = (20, 20, 80, 80)


def picture_origin(position):
    """Top left of a card's picture in the client area: cell n's panel starts at
    (103 * column, 32 + 103 * row) and holds the 100 x 100 picture at (1, 1)."""
    row, column = divmod(position - 1, COLUMNS)
    return 103 * column + 1, 32 + 103 * row + 1


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, check=True).stdout


def windows_named(title):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True, text=True)
    return result.stdout.split()


def geometry(window):
    """(x, y, width, height) of a window; there is no window manager, so no frame."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# How long a harness waits for a state before it gives up: a bound against a
# hang, not a measure of speed, so a busy machine or a sanitizer build only
# makes a run slower. DUPLORA_TEST_PATIENCE (seconds) overrides it.
PATIENCE = float(os.environ.get("DUPLORA_TEST_PATIENCE", "120"))

# What the program says on stderr when asked (its logging categories): the
# first complete frame, the place of each window's frame once it stands, the
# protocol lines.
TRACE_RULES = "duplora.startup.info=true;duplora.placement.info=true;duplora.protocol.info=true"


def wait_for(condition, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    sys.exit(f"{os.path.basename(sys.argv[0])}: gave up waiting for {what}")


class TracedGame:
    """The real program, started with its trace on stderr, which a harness
    waits for instead of guessing how long a frame or a window manager takes.
    stderr is kept whole (an AddressSanitizer report included) and shown when
    the program ends before the awaited line comes."""

    def __init__(self, argv, env=None, rules=TRACE_RULES):
        env = dict(os.environ if env is None else env)
        env["QT_LOGGING_RULES"] = ";".join(filter(None, [env.get("QT_LOGGING_RULES", ""), rules]))
        env.pop("QT_QPA_PLATFORM", None)
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def text(self):
        with self.changed:
            return "\n".join(self.lines)

    def matches(self, pattern):
        with self.changed:
            return [m for m in map(re.compile(pattern).search, self.lines) if m]

    def wait_for_line(self, pattern, what, count=1, timeout=PATIENCE):
        """The matches of pattern once there are count of them. Gives up (as
        wait_for does) when the program ends first or the time runs out,
        printing what the program said."""
        deadline = time.monotonic() + timeout
        compiled = re.compile(pattern)
        with self.changed:
            while True:
                found = [m for m in map(compiled.search, self.lines) if m]
                if len(found) >= count:
                    return found
                ended = self.process.poll() is not None and not self.reader.is_alive()
                left = deadline - time.monotonic()
                if ended or left <= 0:
                    state = f"ended with {self.process.returncode}" if ended else "still runs"
                    said = "\n".join(self.lines)[-4000:]
                    sys.exit(f"{os.path.basename(sys.argv[0])}: gave up waiting for {what}; "
                             f"the program {state}; its stderr:\n{said}")
                self.changed.wait(min(left, 0.5))

    def first_frame(self):
        self.wait_for_line(r"duplora\.startup: first frame", "the first frame")

    def placed(self, title, count=1):
        """Waits until the window titled title has been placed count times
        (once for each window of that title) and returns its last place."""
        found = self.wait_for_line(rf'duplora\.placement: frame of "{re.escape(title)}" placed at (-?\d+),(-?\d+)',
                                   f"the placement of the window {title!r}", count)
        return int(found[-1].group(1)), int(found[-1].group(2))

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(timeout=10)


class Game:
    def __init__(self, window):
        self.window = window
        self.left, self.top, self.width, self.height = geometry(window)

    def screen(self):
        return ImageGrab.grab(xdisplay=os.environ["DISPLAY"])

    def client(self, screen=None):
        image = screen or self.screen()
        return image.crop((self.left, self.top, self.left + self.width, self.top + self.height))

    def face(self, position, image):
        x, y = picture_origin(position)
        return image.crop((x + FACE_BOX[0], y + FACE_BOX[1], x + FACE_BOX[2], y + FACE_BOX[3])).tobytes()

    def click(self, position):
        x, y = picture_origin(position)
        xdotool("mousemove", "--window", self.window, x + 50, y + 50, "click", "1")

    def turn(self, position, back):
        """Clicks a face-down card and returns its face once it is drawn."""
        self.click(position)
        return wait_for(lambda: (face := self.face(position, self.client())) != back and face,
                        f"the face of card {position}")


def play(game, during=None):
    """Plays the whole game and returns the number of attempts it took.
    during(game, pairs), if given, is called after each failed attempt."""
    back = game.face(1, game.client())
    attempts = 0
    unseen = list(range(1, COLUMNS * ROWS + 1))
    seen = {}  # face -> position of a card seen once and still on the board
    pairs = 0
    while pairs < COLUMNS * ROWS // 2:
        first = unseen.pop(0)
        face = game.turn(first, back)
        if face in seen:
            game.click(seen.pop(face))
            attempts += 1
            pairs += 1
            continue
        seen[face] = first
        second = unseen.pop(0)
        other = game.turn(second, back)
        attempts += 1
        if other == face:
            del seen[face]
            pairs += 1
            continue
        if during:
            during(game, pairs)
        if other in seen:
            # Its partner is known: the next attempt takes the pair (the click
            # also turns the two cards of this attempt back at once).
            game.turn(seen.pop(other), back)
            game.click(second)
            attempts += 1
            pairs += 1
        else:
            seen[other] = second
    return attempts


def start_window_manager(timeout=20.0):
    """Starts openbox on the X server and returns its process once it manages
    the screen, so that the windows that follow are framed and focused by it."""
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                  capture_output=True, text=True).stdout,
             "the window manager", timeout)
    return manager
