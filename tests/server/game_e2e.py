#!/usr/bin/python3
"""A whole game of the real program against the real score service.

Run inside Xvfb (xvfb-run). Starts duplora-scores on 127.0.0.1 (a free port,
base path /e2e/), plays the game with tools/xgame.py, types a name with "&",
"<" and an umlaut, sends the score, and follows the protocol (copied to stderr
by the duplora.protocol logging category) up to the service's answer with the
rank. Then the name must stand on the top-10 page and in the JSON, escaped.
Prints "N passed, N failed"; exits 1 on any failure.

Usage: game_e2e.py PATH-TO-duplora PATH-TO-duplora-scores [--backend=postgresql]
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from scoreservice import SECRET, Checks, Service, start_backend, stop_backend, temp_folder  # noqa: E402
from xgame import TITLE, Game, play, wait_for, windows_named, xdotool  # noqa: E402

NAME = "Jörg <&> Co"
TIMEOUT = 30.0
# A sanitizer build starting beside other tests can take long to show a window.
WINDOW_BOUND = 120.0


def bind_to_spare_key(keysym):
    """Puts the keysym on a key that has none, for the whole run. Otherwise
    xdotool maps it onto a spare key for each stroke and takes it away again,
    and a slow program (a sanitizer build) reads the key after it is gone."""
    keys = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, check=True).stdout
    spare = next(line.split()[1] for line in keys.splitlines() if line.rstrip().endswith("="))
    subprocess.run(["xmodmap", "-e", f"keycode {spare} = {keysym}"], check=True)


def field_text(dialog):
    """The name field's text, copied by the game to the clipboard (Ctrl+A,
    Ctrl+C) and read from there; None if no copy came."""
    # xclip owns the clipboard with nothing in it until the game's copy takes it.
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True)
    xdotool("key", "--window", dialog, "ctrl+a", "ctrl+c")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            copied = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                    timeout=10).stdout
        except subprocess.TimeoutExpired:
            continue
        if copied:
            return copied.decode("utf-8", "replace")
        time.sleep(0.1)
    return None


def type_name(dialog, name):
    """Types the name into the focused field, and again over the old text,
    more slowly, until the field holds it. On a loaded machine an ö that
    xdotool types right after a shifted letter sometimes never shows in the
    field, while the letters around it do; with 150 ms between keys it has
    not been lost. This test is about what the game and the service make of
    the name, so the field must hold it before the score goes out."""
    for delay in (20, 60, 150):
        xdotool("type", "--window", dialog, "--delay", str(delay), name)
        if field_text(dialog) == name:
            return
        print(f"game_e2e: the field did not get {name!r} with {delay} ms between keys; typing it again",
              file=sys.stderr)
    # Sent as it stands: the checks below then name what went out.


def main():
    start_backend(sys.argv[3:])
    try:
        return play_against_the_service()
    finally:
        stop_backend()


def play_against_the_service():
    game_exe = os.path.realpath(sys.argv[1])
    service_exe = os.path.realpath(sys.argv[2])
    checks = Checks()
    with temp_folder() as folder:
        # A scripted player may finish in under the usual 10 seconds.
        service = Service(service_exe, folder, "--base-path", "/e2e/", "--min-seconds", "0")
        try:
            env = dict(os.environ,
                       DUPLORA_SCORE_BASE_ADDRESS=f"http://127.0.0.1:{service.port}/e2e/",
                       DUPLORA_SCORE_CHECK_SECRET=SECRET,
                       QT_LOGGING_RULES="duplora.protocol.info=true")
            env.pop("QT_QPA_PLATFORM", None)
            if "ASAN_OPTIONS" in env:
                # The game is killed at the end, so no leak check needs the slow
                # unwinding of every malloc; with it a sanitizer build of the game
                # drops the ö that xdotool types (letters without one arrive).
                env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=1"
            bind_to_spare_key("odiaeresis")
            with tempfile.TemporaryFile() as stderr:
                game = subprocess.Popen([game_exe], env=env, stderr=stderr)
                answer = None
                try:
                    # A sanitizer build of the game has, rarely, ended at start-up
                    # with the X server there. What it said is shown, and it gets
                    # one more start: this test is about the score's way.
                    wait_for(lambda: windows_named(TITLE) or game.poll() is not None, "the main window",
                             WINDOW_BOUND)
                    if game.poll() is not None:
                        stderr.seek(0)
                        said = stderr.read().decode("utf-8", "replace")[-3000:]
                        print(f"game_e2e: the game ended with {game.returncode} before its window showed; "
                              f"it said:\n{said}\ngame_e2e: starting it once more", file=sys.stderr)
                        game = subprocess.Popen([game_exe], env=env, stderr=stderr)
                    window = wait_for(lambda: windows_named(TITLE), "the main window", WINDOW_BOUND)[0]
                    time.sleep(0.3)
                    attempts = play(Game(window))
                    dialog = wait_for(lambda: [w for w in windows_named(TITLE) if w != window], "the score dialog",
                                      WINDOW_BOUND)[0]
                    xdotool("windowfocus", "--sync", dialog)
                    type_name(dialog, NAME)
                    xdotool("mousemove", "--window", dialog, 150, 112, "click", "1")  # "Punktestand absenden"
                    pattern = re.compile(r"duplora\.protocol: > Danke, (.*)! (\d+) Versuche in (\d+):(\d\d): "
                                         r"Platz (\d+) von (\d+)\.")
                    deadline = time.monotonic() + TIMEOUT
                    while time.monotonic() < deadline and not answer:
                        time.sleep(0.1)
                        stderr.seek(0)
                        answer = pattern.search(stderr.read().decode("utf-8", "replace"))
                except SystemExit:
                    # Gave up waiting: what the game said, and whether it still runs.
                    state = "still runs" if game.poll() is None else f"ended with {game.returncode}"
                    stderr.seek(0)
                    said = stderr.read().decode("utf-8", "replace")[-3000:]
                    print(f"game_e2e: the game {state}; its stderr ends:\n{said}", file=sys.stderr)
                    raise
                finally:
                    game.kill()
                    game.wait()
                stderr.seek(0)
                log = stderr.read().decode("utf-8", "replace")

            checks.true("the protocol shows the service's answer", answer, log[-1500:])
            if answer:
                checks.expect("the answer names the player", answer.group(1), NAME)
                checks.expect("the answer gives the attempts", int(answer.group(2)), attempts)
                checks.expect("rank and count", (answer.group(5), answer.group(6)), ("1", "1"))
            checks.true("the secret is not on the game's stderr", SECRET not in log)

            page = service.get("/e2e/")
            checks.expect("the top-10 page", page and page[0], 200)
            html = page[2].decode("utf-8") if page else ""
            checks.true("the page shows the name escaped",
                        f"<td>1</td><td>Jörg &lt;&amp;&gt; Co</td><td>{attempts}</td>" in html)
            checks.true("the raw name is not in the page", NAME not in html)
            api = service.get("/e2e/api/top?limit=10")
            raw = api[2].decode("utf-8") if api else "{}"
            checks.true("the JSON escapes < and &", "J\u00f6rg \\u003c\\u0026\\u003e Co" in raw, raw)
            top = json.loads(raw).get("top", [])
            checks.expect("the JSON lists the game", [(e["name"], e["attempts"], e["rank"]) for e in top],
                          [(NAME, attempts, 1)])
            checks.true("the service logged no secret and no check value",
                        SECRET not in service.log() and "check=" not in service.log())
        finally:
            checks.expect("the service stops with exit code 0", service.terminate(), 0)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
