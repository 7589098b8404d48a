#!/usr/bin/python3
"""The Windows game (duplora.exe) under Wine, played from outside.

Run inside an X server of its own (tests/support/with-xvfb). Wine gets a
prefix of its own in a temporary folder, and only that prefix's processes are
ended. Wine's accessibility cannot be reached from outside, so the game is read
through screenshots, window geometry and its own trace on stderr
(DUPLORA_TRACE: each protocol line as "protocol: > ...").

  wine_game.py game DUPLORA_EXE DUPLORA_SCORES REQUEST_BYTES
      cards turned by the keys and the protocol shown by Ctrl+P; "Neues Spiel"
      three times without drift; a whole game played with clicks whose score
      goes through a recording relay to the real duplora-scores (the bytes must
      equal the Linux build's, the rank must reach the protocol); a second game
      whose post the service refuses (the "Fehler" box and the failure line).
  wine_game.py small-screen DUPLORA_EXE
      on a screen below 1024 x 768: the "Fehler" box, then the program ends
      with exit code 0.
  wine_game.py log DUPLORA_EXE
      the game's own log (%LOCALAPPDATA%\Duplora\duplora.log): a settings file
      with a line that is no setting and a refused web-site address; a game
      whose score cannot be sent for want of the secret, and one whose
      connection is refused. Each reason stands in the log with its time, the
      secret nowhere.

Prints "N passed, N failed"; exits 1 on any failure.
"""
import contextlib
import glob
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from scoreservice import SECRET, Checks, Service  # noqa: E402
from xgame import (TITLE, Game, geometry, picture_origin, play, start_window_manager,  # noqa: E402
                   wait_for, windows_named, xdotool)

NAME = "Jörg <&> Co"
# Wine starting in a fresh prefix on a busy machine is slow.
WINDOW_BOUND = 120.0
ANSWER_BOUND = 60.0
ERROR_TITLE = "^Fehler$"
FOCUS_COLOUR = (0, 0, 128)  # behind a link with the keyboard's focus


def wine_program(name):
    return shutil.which(name) or f"/usr/lib/wine/{name}"


@contextlib.contextmanager
def wine_on_openbox():
    """openbox on the display and a Wine prefix of this run's own, in a
    temporary folder: (wine, folder); the prefix's programs and the window
    manager are ended after."""
    manager = start_window_manager(WINDOW_BOUND)
    try:
        with tempfile.TemporaryDirectory(prefix="duplora-wine-") as folder:
            wine = Wine(folder)
            try:
                yield wine, folder
            finally:
                wine.stop()
    finally:
        manager.terminate()
        manager.wait()


class Wine:
    """A Wine prefix of its own; stop() ends its processes and no others."""

    def __init__(self, folder):
        self.env = dict(os.environ,
                        WINEPREFIX=os.path.join(folder, "prefix"),
                        WINEDEBUG="-all",
                        # No desktop entries, and no offer to install .NET or a browser engine.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=")
        subprocess.run([wine_program("wine64"), "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WINDOW_BOUND)

    def start(self, exe, *args, env=None, stderr=None):
        return subprocess.Popen([wine_program("wine64"), exe, *args], env=dict(self.env, **(env or {})),
                                stdout=subprocess.DEVNULL, stderr=stderr)

    def stop(self):
        subprocess.run([wine_program("wineserver"), "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([wine_program("wineserver"), "-w"], env=self.env, stderr=subprocess.DEVNULL)


class RecordingRelay:
    """Takes one HTTP/1.0 request, keeps its bytes, hands it to the service and
    the service's answer back."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.recorded = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        client, _ = self.listener.accept()
        with client:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = client.recv(65536)
                if not chunk:
                    break
                request += chunk
            head, _, body = request.partition(b"\r\n\r\n")
            length = re.search(rb"\r\nContent-Length: (\d+)", head, re.IGNORECASE)
            while length and len(body) < int(length.group(1)):
                chunk = client.recv(65536)
                if not chunk:
                    break
                body += chunk
            self.recorded = head + b"\r\n\r\n" + body
            with socket.create_connection(("127.0.0.1", self.target_port)) as upstream:
                upstream.sendall(self.recorded)
                while chunk := upstream.recv(65536):
                    client.sendall(chunk)


class Trace:
    """The game's stderr, read as it grows."""

    def __init__(self, folder, name):
        self.path = os.path.join(folder, name)
        self.file = open(self.path, "wb")

    def text(self):
        self.file.flush()
        with open(self.path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def wait_for(self, pattern, what, bound=ANSWER_BOUND):
        return wait_for(lambda: re.search(pattern, self.text()), what, bound)


def close_error_box(box):
    """Clicks the box's only button, "OK", in the middle of its bottom row, until
    the box is gone. A click reaches the box whether or not Wine has given it
    the keyboard yet, which a key pressed right after the box shows may miss;
    one that comes while Wine is still laying the box out on a busy machine is
    lost, and the next one closes it."""
    deadline = time.monotonic() + WINDOW_BOUND
    while box in windows_named(ERROR_TITLE):
        if time.monotonic() > deadline:
            sys.exit(f"{os.path.basename(sys.argv[0])}: gave up closing the Fehler box")
        try:
            _, _, width, height = geometry(box)
            xdotool("mousemove", "--window", box, width // 2, height - 20, "click", "1")
        except subprocess.CalledProcessError:
            pass  # the box went in the meantime
        # The click's effect first; another click only while the box stays.
        settle = time.monotonic() + 1
        while time.monotonic() < settle and box in windows_named(ERROR_TITLE):
            time.sleep(0.05)


def main_window(others=()):
    return wait_for(lambda: [w for w in windows_named(TITLE) if w not in others], "the main window",
                    WINDOW_BOUND)[0]


def steady_geometry(window):
    """The window's geometry once two readings agree: the window manager may
    still be placing it."""
    last = None

    def settled():
        nonlocal last
        now = geometry(window)
        done, last = now == last, now
        return done and now
    return wait_for(settled, "the window to settle")


def end_screen(window):
    """Plays the game in the main window to its end; returns (attempts, dialog)."""
    attempts = play(Game(window))
    dialog = wait_for(lambda: [w for w in windows_named(TITLE) if w != window], "the score dialog",
                      WINDOW_BOUND)[0]
    # A click into the name field gives it the keyboard before the name is typed.
    xdotool("mousemove", "--window", dialog, 60, 114, "click", "1")
    return attempts, dialog


@contextlib.contextmanager
def other_program():
    """Another program's window on the screen (xev), to switch to and back."""
    process = subprocess.Popen(["xev", "-name", "duplora-test-other"], stdout=subprocess.DEVNULL)
    try:
        yield wait_for(lambda: windows_named("^duplora-test-other$"), "the other program's window", WINDOW_BOUND)[0]
    finally:
        process.terminate()
        process.wait()


def keyboard_and_protocol(wine, exe, folder, checks):
    """The keys on the board (arrows, Space) and Ctrl+P, read from the screen."""
    trace = Trace(folder, "keyboard.txt")
    wine.start(exe, env={"DUPLORA_TRACE": "1"}, stderr=trace.file)
    window = main_window()
    # A click on the header's empty middle: Wine takes it before the keys that
    # follow on the same connection, so the window has the keyboard by then.
    xdotool("mousemove", "--window", window, 300, 12, "click", "1")
    game = Game(window)
    back = game.face(1, game.client())

    def mark_on(position):
        x, y = picture_origin(position)
        return game.client().getpixel((x, y))[:3] == (0, 0, 0)

    checks.true("no focus mark before a key is pressed", not mark_on(1))
    xdotool("key", "Right", "Right", "Down")  # from card 1 to card 12
    wait_for(lambda: mark_on(12), "the focus mark on card 12")
    checks.true("the mark left card 1", not mark_on(1))
    # The time and the attempts take no focus: never the mark's navy behind them.
    header = game.client().crop((380, 2, 560, 24))
    checks.true("no focus mark on the header's time and attempts",
                FOCUS_COLOUR not in [pixel[:3] for pixel in header.getdata()])
    xdotool("key", "space")
    wait_for(lambda: game.face(12, game.client()) != back, "card 12 turned by Space")
    xdotool("key", "End", "Return")
    trace.wait_for(r"protocol: > Spiel gestartet", "the first card's protocol line")
    wait_for(lambda: game.face(54, game.client()) != back, "card 54 turned by End and Enter")

    def protocol_shown():
        # The panel's colour where the board's first cell was.
        return game.client().getpixel((50, 40))[:3] == (44, 71, 115)

    # Had P or Ctrl+Shift+P turned it over as well, Ctrl+P would hide it again.
    xdotool("key", "p", "ctrl+shift+p", "ctrl+p")
    wait_for(protocol_shown, "Ctrl+P alone to show the protocol")
    xdotool("key", "ctrl+p")
    wait_for(lambda: not protocol_shown(), "Ctrl+P to hide the protocol")
    xdotool("mousemove", "--window", window, 500, 12, "click", "1")
    wait_for(lambda: not mark_on(54), "a click to take the focus mark away")
    wine.stop()


def restart_without_drift(wine, exe, folder, checks):
    # Each copy inherits the trace; X may give the new copy's window the id of
    # the old one's, so copies are told apart by their start lines.
    trace = Trace(folder, "restart.txt")
    wine.start(exe, "120", "90", env={"DUPLORA_TRACE": "1"}, stderr=trace.file)

    def sole_window_of_copy(number):
        started = trace.text().count("protocol: > ZD-Duplora Version 1.0 gestartet")
        windows = windows_named(TITLE)
        return started == number and len(windows) == 1 and windows[0]

    window = wait_for(lambda: sole_window_of_copy(1), "the first copy's window", WINDOW_BOUND)
    places = [steady_geometry(window)[:2]]
    for copy in (2, 3, 4):
        xdotool("mousemove", "--window", window, 20, 12, "click", "1")  # "Neues Spiel"
        window = wait_for(lambda: sole_window_of_copy(copy), f"copy {copy} alone on the screen", WINDOW_BOUND)
        places.append(steady_geometry(window)[:2])
    checks.expect("three restarts keep the window's place", places, [places[0]] * 4)
    screen_width = int(xdotool("getdisplaygeometry").split()[0])
    checks.true("the first copy took its place from the command line, not the centre",
                abs(places[0][0] - (screen_width - 926) // 2) > 50, places[0])
    wine.stop()


def game_with_score(wine, exe, scores_exe, request_bytes, folder, checks):
    service = Service(scores_exe, folder, "--base-path", "/e2e/", "--min-seconds", "0")
    try:
        relay = RecordingRelay(service.port)
        address = f"http://127.0.0.1:{relay.port}/e2e/"
        trace = Trace(folder, "game.txt")
        wine.start(exe, env={"DUPLORA_SCORE_BASE_ADDRESS": address, "DUPLORA_SCORE_CHECK_SECRET": SECRET,
                             "DUPLORA_TRACE": "1"}, stderr=trace.file)
        window = main_window()
        attempts, dialog = end_screen(window)
        xdotool("type", "--delay", "60", NAME)
        # Tab, Tab and Shift+Tab take the keyboard to "Punktestand absenden"
        # (over "Nein Danke" and back); after a switch to another program and
        # back it is still there, so Space sends (in the name field it would
        # only type a blank).
        xdotool("key", "Tab", "Tab", "shift+Tab")
        with other_program() as other:
            xdotool("windowactivate", "--sync", other)
        xdotool("windowactivate", "--sync", dialog)
        xdotool("key", "space")
        # The whole line: the answer ends with the address of the score's own page.
        answer = trace.wait_for(r"protocol: > Danke, (.*)! (\d+) Versuche in (\d+):(\d\d): Platz (\d+) von (\d+)\."
                                r"(?: http://[^/\s]+(/e2e/spiel/\d+))?\n", "the service's answer in the protocol")
        checks.expect("the answer names the player", answer.group(1), NAME)
        checks.expect("the answer gives the attempts", int(answer.group(2)), attempts)
        checks.expect("rank and count", (answer.group(5), answer.group(6)), ("1", "1"))
        checks.true("the answer links the score's page", answer.group(7) is not None, answer.group(0))
        if answer.group(7):
            checks.expect("the score's page is there", service.get(answer.group(7))[0], 200)
        seconds = int(answer.group(3)) * 60 + int(answer.group(4))
        linux = subprocess.run([request_bytes, str(attempts), str(seconds), NAME], capture_output=True, check=True,
                               env=dict(os.environ, DUPLORA_SCORE_BASE_ADDRESS=address,
                                        DUPLORA_SCORE_CHECK_SECRET=SECRET)).stdout
        checks.expect("the post's bytes are the Linux build's", relay.recorded, linux)
        wait_for(lambda: dialog not in windows_named(TITLE), "the dialog to close")
        log = trace.text()
        lines = [line for line in log.splitlines() if line.startswith("protocol: ")]
        checks.expect("the protocol's lines in order", [re.sub(r"\d+", "N", line) for line in lines],
                      ["protocol: > Auflösung: N x N Pixel", "protocol: > ZD-Duplora Version N.N gestartet",
                       "protocol: > Spiel gestartet", "protocol: > Spiel mit N Versuchen beendet",
                       re.sub(r"\d+", "N", answer.group(0).rstrip("\n"))])
        checks.true("the secret is not on the game's stderr", SECRET not in log)
    finally:
        wine.stop()
        checks.expect("the service stops with exit code 0", service.terminate(), 0)


def refused_post(wine, exe, scores_exe, folder, checks):
    # The service knows another secret: it refuses the check value (403). The
    # relay shows what went out: the name field holds 20 characters at most.
    service = Service(scores_exe, folder, "--base-path", "/e2e/", "--min-seconds", "0",
                      env={"DUPLORA_SCORE_CHECK_SECRET": "Anders-123"})
    try:
        relay = RecordingRelay(service.port)
        trace = Trace(folder, "refused.txt")
        wine.start(exe, env={"DUPLORA_SCORE_BASE_ADDRESS": f"http://127.0.0.1:{relay.port}/e2e/",
                             "DUPLORA_SCORE_CHECK_SECRET": SECRET, "DUPLORA_TRACE": "1"}, stderr=trace.file)
        window = main_window()
        _, dialog = end_screen(window)
        # A press beside the links released over "Nein Danke, nicht senden" is
        # no click: the dialog stays, and the name and the send link follow.
        xdotool("mousemove", "--window", dialog, 300, 60, "mousedown", "1")
        xdotool("mousemove", "--window", dialog, 400, 112, "mouseup", "1")
        xdotool("mousemove", "--window", dialog, 60, 114, "click", "1")
        xdotool("type", "--delay", "60", "AnnaBeateChristianeDoe")
        checks.true("a press released over a link elsewhere is no click", dialog in windows_named(TITLE))
        xdotool("mousemove", "--window", dialog, 150, 112, "click", "1")
        box = wait_for(lambda: windows_named(ERROR_TITLE), "the Fehler box", ANSWER_BOUND)[0]
        checks.true("the name stops at 20 characters", b"&username=AnnaBeateChristianeD&" in (relay.recorded or b""),
                    relay.recorded)
        checks.true("the failure line is in the protocol",
                    "protocol: > Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten\n" in trace.text())
        checks.true("stderr says why", "duplora.score: the score could not be sent: " in trace.text(), trace.text())
        close_error_box(box)
        wait_for(lambda: not windows_named(ERROR_TITLE) and dialog not in windows_named(TITLE),
                 "the box and the dialog to close")
        checks.true("the main window stays", window in windows_named(TITLE))
    finally:
        wine.stop()
        service.terminate()


def send_fails(wine, exe, env, what):
    """A whole game whose score cannot be sent: the "Fehler" box, closed."""
    game = wine.start(exe, env=env, stderr=subprocess.DEVNULL)
    window = main_window()
    _, dialog = end_screen(window)
    xdotool("type", "--delay", "60", "Anna")
    xdotool("mousemove", "--window", dialog, 150, 112, "click", "1")
    box = wait_for(lambda: windows_named(ERROR_TITLE), f"{what}: the Fehler box", ANSWER_BOUND)[0]
    close_error_box(box)
    wait_for(lambda: not windows_named(ERROR_TITLE), f"{what}: the box to close")
    wine.stop()
    game.wait()


def log_of_failed_sends(wine, exe, folder, checks):
    drive = os.path.join(wine.env["WINEPREFIX"], "drive_c")
    user = glob.glob(os.path.join(drive, "users", "*", "AppData", "Roaming"))
    user = [path for path in user if os.sep + "Public" + os.sep not in path][0]
    log_path = os.path.join(os.path.dirname(user), "Local", "Duplora", "duplora.log")
    # A port that nobody listens on: the connection is refused.
    with socket.create_server(("127.0.0.1", 0)) as probe:
        closed_port = probe.getsockname()[1]
    os.makedirs(os.path.join(user, "Duplora"))
    with open(os.path.join(user, "Duplora", "duplora.conf"), "wb") as conf:
        conf.write(b"# Schule\r\n" + SECRET.encode() + b"\r\nDUPLORA_WEBSITE_ADDRESS=nicht gueltig!\r\n"
                   + f"DUPLORA_SCORE_BASE_ADDRESS=http://127.0.0.1:{closed_port}/e2e/\r\n".encode())
    wine.env.pop("DUPLORA_SCORE_CHECK_SECRET", None)

    send_fails(wine, exe, {}, "no secret")
    send_fails(wine, exe, {"DUPLORA_SCORE_CHECK_SECRET": SECRET}, "connection refused")

    with open(log_path, "rb") as log:
        text = log.read().decode("utf-8", "replace")
    lines = text.split("\r\n")
    checks.expect("the log ends with a line end", lines[-1], "")
    stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ "
    checks.true("each line starts with its time", all(re.match(stamp, line) for line in lines[:-1]), text)
    conf = r"C:\\users\\[^\\]+\\AppData\\Roaming\\Duplora\\duplora.conf"
    for what, pattern in [
        ("the line that is no setting", rf"duplora: {conf} line 2: it is not NAME=value; skipped"),
        ("the refused web-site address", rf"duplora: DUPLORA_WEBSITE_ADDRESS in {conf} is not a bare host name"),
        ("the missing secret",
         r"duplora.score: the score could not be sent: .*DUPLORA_SCORE_CHECK_SECRET is not set"),
        ("the refused connection",
         r"duplora.score: the score could not be sent: the score server could not be reached: connection refused"),
    ]:
        checks.true(f"the log names {what}", re.search(stamp + pattern, text, re.IGNORECASE), text)
    checks.true("the secret is not in the log", SECRET not in text, text)


def report_measurements(folder):
    """Prints what the copies of the game measured in their traces: the drawing
    of whole frames (the board, the end picture, the board after the protocol)
    and of single cells, and the JPEG decoding."""
    log = ""
    for name in os.listdir(folder):
        if name.endswith(".txt"):
            with open(os.path.join(folder, name), "rb") as trace:
                log += trace.read().decode("utf-8", "replace")
    frames = [float(m.group(1)) for m in re.finditer(r"paint: ([\d.]+) ms 9\d\dx6\d\d", log)]
    cells = [float(m.group(1)) for m in re.finditer(r"paint: ([\d.]+) ms 100x100", log)]
    jpeg = re.findall(r"jpeg: (\S+) ([\d.]+) ms", log)
    if frames:
        print(f"measured: whole frame {statistics.median(frames):.2f} ms median, {max(frames):.2f} ms max "
              f"({len(frames)} frames)")
    if cells:
        print(f"measured: one cell {statistics.median(cells):.3f} ms median ({len(cells)} repaints)")
    for picture in sorted({name for name, _ in jpeg}):
        times = [float(ms) for name, ms in jpeg if name == picture]
        print(f"measured: decoding {picture} {statistics.median(times):.1f} ms median, {max(times):.1f} ms max "
              f"({len(times)} starts)")


def small_screen(wine, exe, folder, checks):
    trace = Trace(folder, "small.txt")
    game = wine.start(exe, env={"DUPLORA_TRACE": "1"}, stderr=trace.file)
    box = wait_for(lambda: windows_named(ERROR_TITLE), "the Fehler box", WINDOW_BOUND)[0]
    checks.true("no game window before the box is closed", not windows_named(TITLE))
    close_error_box(box)
    try:
        status = game.wait(timeout=WINDOW_BOUND)
    except subprocess.TimeoutExpired:
        status = None
    checks.expect("the program ends with exit code 0", status, 0)
    checks.true("the window was still activated once", "protocol: > ZD-Duplora Version 1.0 gestartet" in trace.text())
    wine.stop()


def main():
    mode, exe = sys.argv[1], os.path.realpath(sys.argv[2])
    checks = Checks()
    with wine_on_openbox() as (wine, folder):
        # A German keyboard, as a German player's: umlauts are keys of their own.
        subprocess.run(["setxkbmap", "de"], check=True)
        if mode == "small-screen":
            small_screen(wine, exe, folder, checks)
        elif mode == "log":
            log_of_failed_sends(wine, exe, folder, checks)
        else:
            scores_exe, request_bytes = map(os.path.realpath, sys.argv[3:5])
            keyboard_and_protocol(wine, exe, folder, checks)
            restart_without_drift(wine, exe, folder, checks)
            game_with_score(wine, exe, scores_exe, request_bytes, folder, checks)
            refused_post(wine, exe, scores_exe, folder, checks)
            report_measurements(folder)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
