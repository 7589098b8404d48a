#!/usr/bin/python3
"""The operator's commands of duplora-scores against the real program and the
real databases (SQLite, or with --backend=postgresql a PostgreSQL server of
the script's own, tests/support/postgres.py):

  commands   `duplora-scores COMMAND ...`: --help lists the commands, `scores`
             lists what a running service stored, and every bad argument is
             refused with one line on stderr and exit 2, changing nothing

Usage: operators.py PATH-TO-duplora-scores [--backend=postgresql] [TEST...]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scoreservice import SECRET, Service, main, new_database  # noqa: E402

FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]
COMMAND_BOUND = 60.0  # seconds: "it ended", on a busy machine and under sanitizers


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
    for word in ("scores [--since TIME] [--limit N]",):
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

        database = service.database
        for name, args in [
            ("an unknown command", ["frobnicate"]),
            ("an unknown option", ["scores", "--frob", "1"]),
            ("a word too many", ["scores", "extra"]),
            ("an option without its value", ["scores", "--since"]),
            ("a time that is none", ["scores", "--since", "2026-02-30"]),
            ("a limit of 0", ["scores", "--limit", "0"]),
            ("a limit that is no number", ["scores", "--limit", "ten"]),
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


TESTS = {
    "commands": test_commands,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
