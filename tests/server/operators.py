#!/usr/bin/python3
"""The operator's commands of duplora-scores against the real program and the
real databases (SQLite, or with --backend=postgresql a PostgreSQL server of
the script's own, tests/support/postgres.py):

  commands   `duplora-scores COMMAND ...`: --help lists the commands, `scores`
             lists what a running service stored with each client's address
             (--address finds a cheater's), and every bad argument is refused
             with one line on stderr and exit 2, changing nothing
  moderation `hide` a score of the top 10 beside the running service (on
             PostgreSQL two instances on one database): it leaves the page,
             the JSON and the month's lists of every instance within a
             second, the next answers' places count without it, a repeat of
             it stays hidden, `scores` shows who hid it and why; `unhide`
             brings it back; bad ids and names change nothing
  blocklist  --name-blocklist: a blocked name (any case, umlauts spelt out) is
             refused with a German 422 that does not repeat the word, and
             counted; SIGHUP reads the file anew; an unreadable file stops the
             start with exit 2 and, at a SIGHUP, keeps the list
  rotation   a secret file of several lines: posts of old and new games are
             both accepted and counted apart in /metrics (by position, never
             the secret; a count follows its secret when the lines move);
             SIGHUP reads the file anew; a bad file then keeps the secrets

Usage: operators.py PATH-TO-duplora-scores [--backend=postgresql] [TEST...]
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scoreservice  # noqa: E402
from scoreservice import SECRET, Service, exchange, game_body, game_request, main, new_database  # noqa: E402

FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]
COMMAND_BOUND = 60.0  # seconds: "it ended", on a busy machine and under sanitizers
STATE_BOUND = 30.0  # seconds: the longest wait for a state, on a busy machine and under sanitizers


def command(exe, database, *args, env=None):
    """Runs `duplora-scores ARGS...` on `database`; (exit code, stdout, stderr) as text."""
    environment = dict(os.environ, DUPLORA_SCORES_DATABASE=database, DUPLORA_SCORE_CHECK_SECRET=SECRET)
    environment.update(env or {})
    done = subprocess.run([exe, *args], capture_output=True, env=environment, timeout=COMMAND_BOUND)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def listed(exe, database, *args):
    """The rows `scores` lists, as dicts by the header's columns."""
    code, out, err = command(exe, database, "scores", *args)
    if code != 0:
        raise RuntimeError(f"scores failed: {err}")
    lines = out.splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def refused(checks, name, result):
    code, out, err = result
    checks.expect(f"{name}: exit code", code, 2)
    checks.expect(f"{name}: one line on stderr", err.count("\n"), 1)
    checks.true(f"{name}: the line names the program", err.startswith("duplora-scores"), err)
    checks.expect(f"{name}: nothing on stdout", out, "")


def test_commands(exe, folder, checks):
    code, out, _ = command(exe, "unused", "--help")
    checks.expect("--help: exit code", code, 0)
    for word in ("scores [--since TIME] [--name NAME] [--address ADDRESS] [--limit N]", "hide ID...|--name NAME [--reason TEXT]",
                 "unhide ID...|--name NAME"):
        checks.true(f"--help lists {word!r}", word in out, out[-600:])

    service = Service(exe, folder, *FAST)
    try:
        for i, name in enumerate(["Anna", "Björn", "Chloé"]):
            checks.expect(f"post {name}", service.post(40 + i, 100 + i, name)[0], 200)
        rows = listed(exe, service.database)
        checks.expect("scores: the latest first", [r["name"] for r in rows], ["Chloé", "Björn", "Anna"])
        checks.expect("scores: attempts and seconds", (rows[0]["attempts"], rows[0]["seconds"]), ("42", "102"))
        checks.expect("scores --limit 1", [r["name"] for r in listed(exe, service.database, "--limit", "1")],
                      ["Chloé"])
        checks.expect("scores --since a day to come", listed(exe, service.database, "--since", "2999-01-01"), [])
        checks.expect("scores --since=2000-01-01 09:30", len(listed(exe, service.database, "--since=2000-01-01 09:30")),
                      3)
        checks.expect("scores: the client's address", {r["address"] for r in rows}, {"127.0.0.1"})
        today = time.strftime("%Y-%m-%d")
        checks.expect("scores --since today --address: the client's scores",
                      len(listed(exe, service.database, "--since", today, "--address", "127.0.0.1")), 3)
        checks.expect("scores --address of another client", listed(exe, service.database, "--address", "192.0.2.1"),
                      [])

        database = service.database
        for name, args in [
            ("an unknown command", ["frobnicate"]),
            ("an unknown option", ["scores", "--frob", "1"]),
            ("a word too many", ["scores", "extra"]),
            ("an option without its value", ["scores", "--since"]),
            ("a time that is none", ["scores", "--since", "2026-02-30"]),
            ("a limit of 0", ["scores", "--limit", "0"]),
            ("a limit that is no number", ["scores", "--limit", "ten"]),
            ("an address that is none", ["scores", "--address", "127.0.0"]),
            ("an empty database setting", ["scores", "--database", ""]),
        ]:
            refused(checks, name, command(exe, database, *args))
        code, _, err = command(exe, database, "scores", "--database", os.path.join(folder, "missing.sqlite"))
        if not database.startswith("postgresql://"):
            checks.expect("a missing file: exit code", code, 1)
            checks.true("a missing file: one line", err.count("\n") == 1 and "missing.sqlite" in err, err)
            checks.true("a missing file is not made", not os.path.exists(os.path.join(folder, "missing.sqlite")))
        checks.expect("after the refusals: the same scores", len(listed(exe, database)), 3)
        checks.expect("the service still answers", service.post(50, 90, "Dora")[0], 200)
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


def top(service, limit=100):
    answer = service.get(f"/api/top?limit={limit}")
    if not answer or answer[0] != 200:
        return None
    body = json.loads(answer[2])
    return [e["name"] for e in body["top"]], [e["name"] for e in body["month"]["top"]]


def place(answer):
    """(rank, count) from a post's answer "... Platz 3 von 12."."""
    match = re.search(rb"Platz (\d+) von (\d+)", answer[2] if answer else b"")
    return (int(match.group(1)), int(match.group(2))) if match else None


def seconds_until(condition, bound=STATE_BOUND):
    """Waits for `condition`; the seconds it took, or None past `bound`."""
    started = time.monotonic()
    while not condition():
        if time.monotonic() - started > bound:
            return None
        time.sleep(0.01)
    return time.monotonic() - started


def test_moderation(exe, folder, checks):
    database = new_database(folder)
    # On PostgreSQL two instances share the database: a hide reaches both.
    services = [Service(exe, folder, *FAST, database=database) for _ in range(2 if scoreservice.POSTGRES else 1)]
    try:
        names = [f"Spieler {i:02d}" for i in range(12)]  # the best first
        started = time.monotonic()
        for i, name in enumerate(names):
            checks.expect(f"post {name}", services[i % len(services)].post(40 + i, 100, name)[0], 200)
        # "Within a second", or on a machine so busy that a post alone takes
        # long, within ten posts' time.
        bound = max(1.0, 10 * (time.monotonic() - started) / len(names))
        for n, service in enumerate(services):
            checks.true(f"instance {n}: all twelve listed",
                        seconds_until(lambda s=service: top(s) == (names, names)) is not None, top(service))

        rude = names[2]
        rows = listed(exe, database, "--name", rude)
        checks.expect("scores --name finds the one score", [r["name"] for r in rows], [rude])
        code, out, err = command(exe, database, "hide", rows[0]["id"], "--reason", "beleidigend")
        hidden = time.monotonic()
        checks.expect("hide: exit code", (code, err), (0, ""))
        checks.true("hide: says what it hid", out.startswith("hidden: 1 of 1\n") and rude in out, out)
        rest = [n for n in names if n != rude]
        for n, service in enumerate(services):
            took = seconds_until(lambda s=service: top(s) == (rest, rest) and rude.encode() not in s.get("/")[2])
            checks.true(f"instance {n}: the page and the JSON lose it within {bound:.1f} s",
                        took is not None and time.monotonic() - hidden <= bound, took)
            checks.true(f"instance {n}: the month's page loses it",
                        rude.encode() not in service.get(f"/monat/{time.strftime('%Y-%m')}")[2])
            checks.expect(f"instance {n}: its own page answers 404", service.get(f"/spiel/{rows[0]['id']}")[0], 404)
        print(f"a hidden score left every page after {1000 * (time.monotonic() - hidden):.0f} ms", flush=True)
        row = listed(exe, database, "--name", rude)[0]
        checks.true("scores shows who hid it and why", row["hidden"].endswith("beleidigend") and " by " in row["hidden"],
                    row)

        # The places of later answers count without it, on every instance.
        checks.expect("the next post's place", place(services[-1].post(70, 100, "Nachzügler")), (12, 12))
        checks.expect("a repeat of the hidden score: answered as before", place(services[0].post(42, 100, rude)),
                      (3, 3))
        checks.true("the repeat stays hidden", rude not in top(services[0])[0], top(services[0]))
        checks.expect("the better post after it", place(services[0].post(41, 90, "Zweite")), (2, 13))

        for name, args in [
            ("an id that names no score", ["hide", "999999"]),
            ("ids and a name", ["hide", rows[0]["id"], "--name", rude]),
            ("neither ids nor a name", ["hide"]),
            ("an id that is no number", ["hide", "drei"]),
            ("a reason with a line end", ["hide", rows[0]["id"], "--reason", "a\nb"]),
            ("a name nobody has", ["hide", "--name", "Niemand"]),
            ("unhide of a name that is not hidden", ["unhide", "--name", names[0]]),
            ("a reason for unhide", ["unhide", rows[0]["id"], "--reason", "x"]),
        ]:
            refused(checks, name, command(exe, database, *args))
        checks.expect("after the refusals: the same list", top(services[0])[0][:3], [names[0], "Zweite", names[1]])

        code, out, err = command(exe, database, "unhide", "--name", rude)
        checks.expect("unhide: exit code", (code, err), (0, ""))
        checks.true("unhidden: its own page is back",
                    seconds_until(lambda: services[0].get(f"/spiel/{rows[0]['id']}")[0] == 200) is not None)
        for n, service in enumerate(services):
            checks.true(f"instance {n}: the page shows it again",
                        seconds_until(lambda s=service: rude in top(s)[0]) is not None, top(service))
        checks.expect("the next post counts it again", place(services[-1].post(80, 100, "Letzter")), (15, 15))
    finally:
        for n, service in enumerate(services):
            checks.expect(f"instance {n} stops cleanly", service.terminate(), 0)


def test_blocklist(exe, folder, checks):
    blocklist = os.path.join(folder, "blocklist.txt")
    code, _, err = command(exe, "unused", "--listen", "127.0.0.1:0", "--name-blocklist", blocklist,
                           env={"DUPLORA_SCORES_DATABASE": new_database(folder)})
    checks.expect("a missing blocklist file: exit code", code, 2)
    checks.true("a missing blocklist file: one line naming the setting",
                err.count("\n") == 1 and "--name-blocklist" in err, err)

    with open(blocklist, "w", encoding="utf-8") as out:
        out.write("# Wörter, die kein Name enthalten darf\nÄrger\n")
    service = Service(exe, folder, *FAST, "--name-blocklist", blocklist)
    try:
        for name in ("Ärger", "AERGER", "viel ärger"):
            status, _, body = service.post(40, 100, name)
            checks.expect(f"{name!r}: refused", status, 422)
            text = body.decode("cp1252")
            checks.true(f"{name!r}: a German answer without the word",
                        "nicht erlaubt" in text and "rger" not in text.lower(), text)
        checks.expect("the refusals are counted",
                      service.metric('duplora_scores_posts_rejected_total{reason="name_blocked"}'), 3)
        checks.expect("a name that only holds the letters passes", service.post(40, 100, "Ärgerlich")[0], 200)

        with open(blocklist, "w", encoding="utf-8") as out:
            out.write("Mist\n")
        service.proc.send_signal(signal.SIGHUP)
        checks.true("SIGHUP reads the file anew",
                    seconds_until(lambda: "name blocklist read anew: 1 entries" in service.log()) is not None,
                    service.log()[-500:])
        checks.expect("after SIGHUP: the new word is refused", service.post(41, 100, "So ein Mist")[0], 422)
        checks.expect("after SIGHUP: the old word passes", service.post(42, 100, "Ärger")[0], 200)

        os.remove(blocklist)
        service.proc.send_signal(signal.SIGHUP)
        checks.true("an unreadable file at SIGHUP is logged",
                    seconds_until(lambda: "name blocklist kept as it was" in service.log()) is not None)
        checks.expect("and the list is kept", service.post(43, 100, "Mist")[0], 422)
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


def test_rotation(exe, folder, checks):
    old, new, stranger = SECRET, "Neu-Gehei2", "Fremd-Geh3"
    secret_file = os.path.join(folder, "secret")

    def write_secrets(*secrets):
        with open(secret_file, "w", encoding="utf-8") as out:
            out.write("".join(f"{s}\n" for s in secrets))
        os.chmod(secret_file, 0o600)

    def post(service, attempts, secret):
        body = game_body(attempts, 100, f"Spieler {attempts}", secret)
        return exchange(service.port, game_request(service.port, body))[0]

    def counted(service):
        return [service.metric(f'duplora_scores_posts_accepted_by_secret_total{{secret="{n}"}}') for n in (1, 2)]

    def reread(service, what):
        before = service.log().count(what)
        service.proc.send_signal(signal.SIGHUP)
        return seconds_until(lambda: service.log().count(what) > before) is not None

    write_secrets(old)
    service = Service(exe, folder, *FAST, "--secret-file", secret_file, env={"DUPLORA_SCORE_CHECK_SECRET": stranger})
    try:
        checks.expect("one secret: the old game's post", post(service, 40, old), 200)
        checks.expect("the file wins over the variable", post(service, 41, stranger), 403)
        checks.expect("one secret: counted", counted(service), [1, None])

        write_secrets(new, old)  # the new secret first: the one new games get
        checks.true("SIGHUP reads two secrets", reread(service, "secret file read anew: 2 secrets"), service.log()[-400:])
        for attempts, secret in ((42, new), (43, old), (44, new), (45, new)):
            checks.expect(f"two secrets: a post made with {'the new' if secret == new else 'the old'} one",
                          post(service, attempts, secret), 200)
        checks.expect("two secrets: a stranger's post", post(service, 46, stranger), 403)
        checks.expect("counted apart, the old secret's count moved with its line", counted(service), [3, 2])

        write_secrets(new)
        checks.true("SIGHUP reads the new secret alone", reread(service, "secret file read anew: 1 secrets"))
        checks.expect("the old game is refused now", post(service, 47, old), 403)
        checks.expect("the new game is accepted", post(service, 48, new), 200)
        checks.expect("one secret again: counted", counted(service), [4, None])

        with open(secret_file, "w", encoding="utf-8") as out:
            out.write(f"{new}\nzu kurz\n")
        checks.true("a bad file at SIGHUP is logged", reread(service, "the secrets kept as they were"))
        checks.expect("and the secrets are kept", post(service, 49, new), 200)
        log = service.log()
        metrics = service.get("/metrics")[2].decode()
        for secret in (old, new, "zu kurz"):
            checks.true(f"no secret in the log or /metrics ({secret[:3]}…)", secret not in log and secret not in metrics)
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


TESTS = {
    "commands": test_commands,
    "moderation": test_moderation,
    "blocklist": test_blocklist,
    "rotation": test_rotation,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
