#!/usr/bin/python3
"""Plays a whole game of the real program under an X server and sends the score.

The playing is tools/xgame.py's.

Run inside Xvfb (tests/support/with-xvfb). A scripted score server on 127.0.0.1 records the raw
request; the test checks it byte for byte, checks the check value with Python's
own MD5 over the Windows-1252 bytes of the secret, and follows the protocol
(copied to stderr by the duplora.protocol logging category) up to the server's
answer. Prints "N passed, N failed"; exits 1 on any failure.

Usage: score_e2e.py PATH-TO-duplora
"""

import hashlib
import os
import socket
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from xgame import PATIENCE, TITLE, Game, TracedGame, geometry, play, wait_for, windows_named, xdotool  # noqa: E402

SECRET = "Test-Geh€1"  # the € is byte 0x80 in Windows-1252
NAME = "Max Muster & Co"
ANSWER = "Platz 1 von 10"

results = []


def expect(name, got, wanted):
    results.append(got == wanted)
    if got != wanted:
        print(f"FAIL: {name}: expected {wanted!r}, got {got!r}")


class ScoreServer(threading.Thread):
    """Accepts one connection, records the request, answers with ANSWER."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(PATIENCE)
        self.port = self.listener.getsockname()[1]
        self.request = b""
        self.done = threading.Event()

    def run(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(PATIENCE)
            while b"\r\n\r\n" not in self.request and len(self.request) < 65536:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                self.request += chunk
            head, _, body = self.request.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(body) < length:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                body += chunk
                self.request += chunk
            answer = ANSWER.encode("cp1252")
            connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                               + str(len(answer)).encode() + b"\r\n\r\n" + answer)
        self.done.set()


def main():
    exe = os.path.realpath(sys.argv[1])
    server = ScoreServer()
    server.start()
    env = dict(os.environ,
               DUPLORA_SCORE_BASE_ADDRESS=f"http://127.0.0.1:{server.port}/e2e/",
               DUPLORA_SCORE_CHECK_SECRET=SECRET)
    game = TracedGame([exe], env)
    try:
        game.first_frame()
        window = wait_for(lambda: windows_named(TITLE), "the main window")[0]
        attempts = play(Game(window))

        # The last pair goes after two seconds; then the dialog opens above the board.
        dialog = wait_for(lambda: [w for w in windows_named(TITLE) if w != window], "the score dialog")[0]
        expect("dialog size", geometry(dialog)[2:], (523, 132))
        xdotool("windowfocus", "--sync", dialog)
        # The click reaches the dialog after the keys: the X server keeps their order.
        xdotool("type", "--window", dialog, "--delay", "20", NAME)
        xdotool("mousemove", "--window", dialog, 150, 112, "click", "1")  # "Punktestand absenden"
        expect("request arrived", server.done.wait(PATIENCE), True)
        game.wait_for_line(rf"duplora\.protocol: > {ANSWER}$", "the answer in the protocol")
    finally:
        game.close()
    log = game.text()

    # Qt writes each line as "duplora.protocol: > ...".
    protocol = [line.partition(": ")[2] for line in log.splitlines() if line.startswith("duplora.protocol: ")]
    expect("protocol", protocol[2:], ["> Spiel gestartet", f"> Spiel mit {attempts} Versuchen beendet", f"> {ANSWER}"])
    expect("secret not on stderr", SECRET in log, False)

    head, _, body = server.request.partition(b"\r\n\r\n")
    fields = body.decode("ascii").split("&")
    expect("body ends with &", fields[-1], "")
    values = dict(field.split("=", 1) for field in fields[:-1])
    expect("field order", [field.split("=")[0] for field in fields[:-1]], ["app", "versuche", "zeit", "username", "check"])
    expect("app", values.get("app"), "ZD%5FDuplora")
    expect("attempts", values.get("versuche"), str(attempts))
    expect("name", values.get("username"), "Max+Muster+%26+Co")
    expect("name decoded", urllib.parse.unquote_plus(values.get("username", ""), encoding="cp1252"), NAME)
    check_input = f"{values.get('versuche')}-{values.get('zeit')}-".encode("ascii") + SECRET.encode("cp1252")
    expect("check value", values.get("check"), hashlib.md5(check_input).hexdigest())
    expect("secret not sent", SECRET.encode("cp1252") in server.request or SECRET.encode() in server.request, False)
    expect("request head", head.decode("latin-1"), "\r\n".join([
        "POST /e2e/vivara.php HTTP/1.0",
        "Connection: keep-alive",
        "Content-Type: application/x-www-form-urlencoded",
        f"Content-Length: {len(body)}",
        f"Host: 127.0.0.1:{server.port}",
        "Accept: text/html, */*",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    ]))

    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
