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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from scoreservice import SECRET, Checks, Service, start_backend, stop_backend, temp_folder  # noqa: E402
from xgame import TITLE, Game, TracedGame, play, wait_for, windows_named, xdotool  # noqa: E402

NAME = "Jörg <&> Co"


def german_keyboard():
    """A German key map on the test's X server, so that the ö is a key of its
    own and xdotool types it as a player would, instead of binding it to a
    spare key for each stroke."""
    subprocess.run(["setxkbmap", "-model", "pc105", "-layout", "de"], check=True)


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
                       DUPLORA_SCORE_CHECK_SECRET=SECRET)
            german_keyboard()
            game = TracedGame([game_exe], env)
            try:
                game.first_frame()
                window = wait_for(lambda: windows_named(TITLE), "the main window")[0]
                attempts = play(Game(window))
                dialog = wait_for(lambda: [w for w in windows_named(TITLE) if w != window], "the score dialog")[0]
                xdotool("windowfocus", "--sync", dialog)
                xdotool("type", "--window", dialog, "--delay", "20", NAME)
                xdotool("mousemove", "--window", dialog, 150, 112, "click", "1")  # "Punktestand absenden"
                answer = game.wait_for_line(r"duplora\.protocol: > Danke, (.*)! (\d+) Versuche in (\d+):(\d\d): "
                                            r"Platz (\d+) von (\d+)\.", "the service's answer in the protocol")[0]
            finally:
                game.close()
            log = game.text()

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
                        f"<td class=\"podium\">1</td><td>Jörg &lt;&amp;&gt; Co</td><td>{attempts}</td>" in html)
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
