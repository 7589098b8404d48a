#!/usr/bin/python3
"""Score posts over the wire against the real duplora-scores: what is stored and
what is refused, with which status, and that a refusal stores nothing and never
repeats the input.

Usage: bad_posts.py PATH-TO-duplora-scores [TEST...]
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scoreservice import (SECRET, Service, check_value, exchange, game_body, game_request,  # noqa: E402
                          main, stored_names)

MARK = "Zqx"  # in every refused name; no answer may repeat it
FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]


def form(fields):
    return "&".join(f"{name}={value}" for name, value in fields).encode("latin-1")


def fields(attempts="40", seconds="95", name=MARK, check=None, app="ZD%5FDuplora"):
    check = check if check is not None else check_value(attempts, seconds)
    return [("app", app), ("versuche", attempts), ("zeit", seconds), ("username", name), ("check", check)]


def post11(port, body, content_type="application/x-www-form-urlencoded", path="/vivara.php", extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {len(body)}\r\n{extra}\r\n").encode("latin-1") + body


def bad_post_table(exe, folder, checks):
    service = Service(exe, folder, *FAST)
    port = service.port
    try:
        good = form(fields())
        cases = [
            # (what, raw request, status)
            ("app of another game", post11(port, form(fields(app="ZD%5FMemory"))), 400),
            ("app missing", post11(port, form(fields()[1:])), 400),
            ("check missing", post11(port, form(fields()[:4])), 400),
            ("a field given twice", post11(port, form(fields() + [("zeit", "95")])), 400),
            ("broken percent escape", post11(port, good + b"&x=%G1"), 400),
            ("versuche with a sign", post11(port, form(fields(attempts="+40"))), 400),
            ("versuche with a leading zero", post11(port, form(fields(attempts="040"))), 400),
            ("versuche negative", post11(port, form(fields(attempts="-40"))), 400),
            ("versuche empty", post11(port, form(fields(attempts=""))), 400),
            ("versuche past 32 bits", post11(port, form(fields(attempts="2147483648"))), 400),
            ("zeit with a fraction", post11(port, form(fields(seconds="95.0"))), 400),
            ("zeit with blanks", post11(port, form(fields(seconds="+95"))), 400),
            ("check in upper case", post11(port, form(fields(check=check_value(40, 95).upper()))), 400),
            ("check too short", post11(port, form(fields(check=check_value(40, 95)[:31]))), 400),
            ("check of other numbers", post11(port, form(fields(check=check_value(41, 95)))), 403),
            ("check of another secret", post11(port, form(fields(check=check_value(40, 95, "Falsch-123")))), 403),
            ("fewer than 27 attempts", post11(port, form(fields(attempts="26"))), 422),
            ("more attempts than anyone can make", post11(port, form(fields(attempts="2147483647"))), 422),
            ("under 10 seconds", post11(port, form(fields(seconds="9"))), 422),
            ("over 100 hours", post11(port, form(fields(seconds="360001"))), 422),
            ("name empty", post11(port, form(fields(name=""))), 422),
            ("name of blanks only", post11(port, form(fields(name="+++%09"))), 422),
            ("name of 21 characters", post11(port, form(fields(name=MARK + "x" * 18))), 422),
            ("name with a tab inside", post11(port, form(fields(name=MARK + "%09x"))), 422),
            ("name with a line break", post11(port, form(fields(name=MARK + "%0A"))), 422),
            ("name with DEL", post11(port, form(fields(name=MARK + "%7F"))), 422),
            ("name with an undefined Windows-1252 byte", post11(port, form(fields(name=MARK + "%81"))), 422),
            ("GET on vivara.php", f"GET /vivara.php HTTP/1.0\r\n\r\n".encode(), 405),
            ("PUT on vivara.php", post11(port, good).replace(b"POST", b"PUT", 1), 405),
            ("POST on the page", post11(port, good, path="/"), 405),
            ("unknown path", post11(port, good, path="/other.php"), 404),
            ("vivara.php under another base path", post11(port, good, path="/e2e/vivara.php"), 404),
            ("no Content-Length", b"POST /vivara.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
                                  b"\r\n\r\n", 411),
            ("another content type", post11(port, good, content_type="text/plain"), 415),
            ("multipart form", post11(port, good, content_type="multipart/form-data; boundary=x"), 415),
            ("a form in UTF-8", post11(port, good, content_type="application/x-www-form-urlencoded; charset=utf-8"),
             415),
            ("a form in ISO-8859-1",
             post11(port, good, content_type="application/x-www-form-urlencoded;charset=\"ISO-8859-1\""), 415),
            ("an escaped letter in the path", b"GET /%6detrics HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            ("an escaped / in the path", b"GET /static%2flogo.jpg HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            ("an escaped letter in the post's path", post11(port, good, path="/vivara%2Ephp"), 404),
            ("a body over 4 KiB", post11(port, good + b"&pad=" + b"x" * 5000), 413),
            ("a claimed body of 100 MB", b"POST /vivara.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                         b"application/x-www-form-urlencoded\r\nContent-Length: 100000000\r\n\r\n",
             413),
            ("a header block over 8 KiB", post11(port, good, extra="X-Pad: " + "y" * 9000 + "\r\n"), 431),
            ("not HTTP at all", b"HELLO\r\n\r\n", 400),
            ("control bytes in the request line", b"GET /\x01\x1b[2J\x7f HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        ]
        for what, raw, status in cases:
            answer = exchange(port, raw)
            checks.expect(f"{what}: status", answer and answer[0], status)
            if answer:
                checks.true(f"{what}: the answer does not repeat the name", MARK.encode() not in answer[2])
                checks.expect(f"{what}: plain text", answer[1].get("content-type"), "text/plain; charset=windows-1252")
        checks.expect("nothing refused was stored", stored_names(service.database), [])
        checks.true("405 names the allowed method", (exchange(port, b"GET /vivara.php HTTP/1.0\r\n\r\n") or
                                                     (0, {}, b""))[1].get("allow") == "POST")
        checks.expect("rejections counted by reason",
                      service.metric('duplora_scores_posts_rejected_total{reason="check_value"}'), 2.0)
        # An unparsable request line is logged as it came, its control bytes escaped.
        checks.true("the log shows the bad request line escaped",
                    '"GET /\\x01\\x1B[2J\\x7F HTTP/1.1" 400' in service.log(), service.log()[-600:])
        checks.true("the log shows what came instead of HTTP", '"HELLO" 400' in service.log())
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)


def accepted_forms(exe, folder, checks):
    """The game's exact post and what other form encoders make of the same fields."""
    service = Service(exe, folder, *FAST)
    port = service.port
    try:
        answer = exchange(port, game_request(port, game_body(44, 73, "Jörg")))
        checks.expect("the game's post: status", answer and answer[0], 200)
        checks.expect("the game's post: answer", answer and answer[2].decode("cp1252"),
                      f"Danke, Jörg! 44 Versuche in 01:13: Platz 1 von 1. http://127.0.0.1:{port}/spiel/1")
        checks.expect("the game's post: Windows-1252", answer and answer[1].get("content-type"),
                      "text/plain; charset=windows-1252")
        checks.expect("HTTP/1.0 keep-alive is kept", answer and answer[1].get("connection"), "keep-alive")

        others = [
            ("HTTP/1.1, fields in another order, no trailing &",
             post11(port, form(list(reversed(fields(attempts="50", seconds="100", name="Anna")))))),
            ("lower-case escapes, _ unescaped, %20 for blanks",
             post11(port, form(fields(attempts="60", seconds="100", name="J%f6rg%20K", app="ZD_Duplora")))),
            ("an extra field", post11(port, form(fields(attempts="70", seconds="100", name="Max") + [("x", "1")]))),
            ("a charset parameter",
             post11(port, form(fields(attempts="80", seconds="100", name="Eva")),
                    content_type="application/x-www-form-urlencoded; charset=windows-1252")),
            ("a quoted charset parameter in other case",
             post11(port, form(fields(attempts="85", seconds="100", name="Ina")),
                    content_type="Application/X-WWW-Form-Urlencoded ; Charset=\"Windows-1252\"")),
            ("a name with blanks around it",
             post11(port, form(fields(attempts="90", seconds="100", name="++Ida+Maria+%2B+Co++")))),
        ]
        for what, raw in others:
            answer = exchange(port, raw)
            checks.expect(f"{what}: status", answer and answer[0], 200)
        answer = exchange(port, post11(port, form(fields(attempts="90", seconds="100",
                                                         name="++Ida+Maria+%2B+Co++"))))
        checks.expect("the answer names the player trimmed; a repeat is answered like the first",
                      answer and answer[2].decode("cp1252"),
                      f"Danke, Ida Maria + Co! 90 Versuche in 01:40: Platz 7 von 7. http://127.0.0.1:{port}/spiel/7")
        checks.expect("stored as shown, the repeat once", sorted(stored_names(service.database)),
                      sorted(["Jörg", "Anna", "Jörg K", "Max", "Eva", "Ina", "Ida Maria + Co"]))
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)


def rate_limit(exe, folder, checks):
    service = Service(exe, folder, "--rate-limit", "0.001", "--rate-burst", "2")
    try:
        statuses = [service.post(40 + i, 95, f"Rita {i}")[0] for i in range(3)]
        checks.expect("the third post from one address within the burst", statuses, [200, 200, 429])
        answer = exchange(service.port, game_request(service.port, game_body(50, 95, "Rita 9")))
        checks.true("429 says when to try again", answer and int(answer[1].get("retry-after", "0")) > 0)
        checks.expect("the refused posts are not stored", len(stored_names(service.database)), 2)
        checks.expect("pages are not limited", service.get("/")[0], 200)
    finally:
        service.terminate()

    # With the defaults: a class of thirty behind one school's address sends at
    # the teacher's word and gets through; a flood from one address is cut.
    service = Service(exe, folder, database=os.path.join(folder, "class.sqlite"))
    try:
        with ThreadPoolExecutor(30) as pool:
            statuses = list(pool.map(lambda i: (service.post(30 + i, 60 + i, f"Kind {i}") or (0,))[0], range(30)))
        checks.expect("a class of thirty at once: all stored", statuses, [200] * 30)
        flood = [(service.post(100 + i, 95, f"Flut {i}") or (0,))[0] for i in range(300)]
        checks.true("a flood of 300 from one address is cut", flood.count(429) >= 200,
                    f"{flood.count(429)} refused")
    finally:
        service.terminate()


def pages(exe, folder, checks):
    service = Service(exe, folder, *FAST, "--base-path", "/duplora/")
    try:
        port = service.port
        checks.expect("post under the base path",
                      exchange(port, game_request(port, game_body(30, 60, "A & <b>"), "/duplora/vivara.php"))[0], 200)
        for target, status, kind in [("/duplora/", 200, "text/html; charset=utf-8"),
                                     ("/duplora/highscore", 200, "text/html; charset=utf-8"),
                                     ("/duplora/api/top", 200, "application/json"),
                                     ("/duplora/api/top?limit=100", 200, "application/json"),
                                     ("/duplora/api/top?limit=101", 400, None),
                                     ("/duplora/api/top?limit=0", 400, None),
                                     ("/duplora/api/top?limit=x", 400, None),
                                     ("/healthz", 200, "text/plain; charset=utf-8"),
                                     ("/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"),
                                     ("/", 404, None),
                                     ("/duplora/nothing", 404, None)]:
            answer = service.get(target)
            checks.expect(f"GET {target}", answer[0], status)
            if kind:
                checks.expect(f"GET {target}: type", answer[1].get("content-type"), kind)
        page = service.get("/duplora/")[2].decode("utf-8")
        checks.true("the page escapes the name", "<td>A &amp; &lt;b&gt;</td>" in page)
        checks.true("the page is HTML5", page.startswith("<!DOCTYPE html>"))
        head = exchange(port, b"HEAD /duplora/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        checks.expect("HEAD: no body, the length of the page", (head[2], head[1].get("content-length")),
                      (b"", str(len(page.encode()))))
        checks.expect("stored count in the metrics", service.metric("duplora_scores_stored_scores"), 1.0)

        # Names padded to the body's limit are stored as shown: a page's size
        # follows its rows, whatever was posted.
        sizes = {target: len(service.get(target)[2]) for target in ("/duplora/", "/duplora/api/top?limit=100")}
        padded = [(f"Pad{i:02d}", "+" * 3900 + f"Pad{i:02d}" + "+" * 40) for i in range(40)]
        for i, (name, encoded) in enumerate(padded):
            raw = post11(port, form(fields(attempts=str(100 + i), seconds="95", name=encoded)), path="/duplora/vivara.php")
            answer = exchange(port, raw)
            checks.expect(f"a padded name: status {i}", answer and answer[0], 200)
            if i == 0:
                checks.expect("a padded name: the answer shows it trimmed", answer and answer[2].decode("cp1252"),
                              "Danke, Pad00! 100 Versuche in 01:35: Platz 2 von 2. "
                              f"http://127.0.0.1:{port}/duplora/spiel/2")
        checks.expect("a padded name is stored as shown", sorted(stored_names(service.database))[:2], ["A & <b>", "Pad00"])
        api = service.get("/duplora/api/top?limit=100")[2].decode("utf-8")
        checks.true("the JSON shows the names without their padding", '"name":"Pad39"' in api and "  " not in api, api[:300])
        for target, before in sizes.items():
            after = len(service.get(target)[2])
            # 40 rows of at most 20 characters each, with their markup.
            checks.true(f"{target}: grows by its rows alone", after - before < 40 * 400, f"{before} -> {after}")
    finally:
        service.terminate()


def settings(exe, folder, checks):
    """A bad setting: exit code 2 and one line on stderr that does not hold the secret."""
    import stat
    import subprocess
    open_secret = os.path.join(folder, "secret")
    with open(open_secret, "w", encoding="utf-8") as file:
        file.write(SECRET + "\n")
    os.chmod(open_secret, stat.S_IRUSR | stat.S_IWUSR | stat.S_IROTH)
    taken = Service(exe, folder)
    try:
        cases = [
            ("a bad listen address", ["--listen", "nowhere"], {}),
            ("an address in use", ["--listen", f"127.0.0.1:{taken.port}"], {}),
            ("a bad base path", ["--base-path", "x"], {}),
            ("no secret", [], {"DUPLORA_SCORE_CHECK_SECRET": ""}),
            ("a secret of 11 characters", [], {"DUPLORA_SCORE_CHECK_SECRET": SECRET + "x"}),
            ("a secret file others may read", ["--secret-file", open_secret], {}),
            ("a database in a missing folder", ["--database", os.path.join(folder, "no", "such.sqlite")], {}),
            ("a database that is a folder", ["--database", folder], {}),
            ("a PostgreSQL database that does not answer",
             ["--database", "postgresql:///scores?host=" + os.path.join(folder, "no-server") + "&user=x&password=geheim"],
             {}),
            # libpq repeats what it cannot parse: a broken escape, a whole URI with a broken IPv6 host.
            ("a password with a broken escape", ["--database", "postgresql://u:geheim%zzPw@localhost/db"], {}),
            ("a URI with a broken IPv6 host", ["--database", "postgresql://u:geheim@[::1/db"], {}),
            ("a password parameter with a broken escape",
             ["--database", "postgresql://u@localhost/db?password=geheim%zz"], {}),
            ("an unknown flag", ["--verbose"], {}),
        ]
        for what, args, env in cases:
            arguments = [exe, "--database", os.path.join(folder, "s.sqlite"), "--listen", "127.0.0.1:0", *args]
            result = subprocess.run(arguments, capture_output=True, timeout=60,
                                    env={**os.environ, "DUPLORA_SCORE_CHECK_SECRET": SECRET, **env})
            err = result.stderr.decode("utf-8", "replace")
            checks.expect(f"{what}: exit code", result.returncode, 2)
            checks.expect(f"{what}: one line on stderr", err.count("\n"), 1)
            checks.true(f"{what}: the line names the program", err.startswith("duplora-scores: "), err)
            checks.true(f"{what}: no secret", SECRET not in err and "Test-Geh" not in err and "geheim" not in err, err)
        help_text = subprocess.run([exe, "--help"], capture_output=True, timeout=60)
        checks.expect("--help: exit code 0", help_text.returncode, 0)
        checks.true("--help lists the settings", b"DUPLORA_SCORES_DATABASE" in help_text.stdout)
    finally:
        taken.terminate()


if __name__ == "__main__":
    sys.exit(main({"table": bad_post_table, "accepted": accepted_forms, "rateLimit": rate_limit, "pages": pages,
                  "settings": settings}))
