#!/usr/bin/python3
"""Backups of the score service's SQLite file, made and put back with the
operator's commands, against the real program:

  backup   `duplora-scores backup FILE` while a service takes posts: the copy
           is whole (integrity_check), a file of its own (no -wal), and holds
           every score acknowledged before it began; an existing FILE is kept
           unless --force; bad arguments are refused with one line and exit 2

Usage: backups.py PATH-TO-duplora-scores [TEST...]
"""
import os
import sqlite3
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scoreservice import SECRET, Service, main  # noqa: E402

FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]
COMMAND_BOUND = 60.0  # seconds: "it ended", on a busy machine and under sanitizers


def command(exe, database, *args):
    """Runs `duplora-scores ARGS...` on `database`; (exit code, stdout, stderr) as text."""
    environment = dict(os.environ, DUPLORA_SCORES_DATABASE=database, DUPLORA_SCORE_CHECK_SECRET=SECRET)
    done = subprocess.run([exe, *args], capture_output=True, env=environment, timeout=COMMAND_BOUND)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def refused(checks, name, result, says=None):
    code, out, err = result
    checks.expect(f"{name}: exit code", code, 2)
    checks.true(f"{name}: one line on stderr, naming the program",
                err.count("\n") == 1 and err.startswith("duplora-scores"), err)
    if says:
        checks.true(f"{name}: the line says {says!r}", says in err, err)
    checks.expect(f"{name}: nothing on stdout", out, "")


def rows(path):
    """(id, name) of every score in an SQLite file, read as another program would."""
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute("SELECT id, name FROM scores ORDER BY id").fetchall()


def integrity(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute("PRAGMA integrity_check").fetchone()[0]


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if ".part" in n)


class Load:
    """Posts scores one after another on a thread of its own; `acknowledged`
    holds the names answered 200, in order."""

    def __init__(self, service, prefix):
        self.service = service
        self.prefix = prefix
        self.acknowledged = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        n = 0
        while not self.stop.is_set():
            name = f"{self.prefix} {n}"
            answer = self.service.post(40 + n % 50, 100 + n % 7, name)
            if answer and answer[0] == 200:
                self.acknowledged.append(name)
            n += 1

    def wait_for(self, count):
        while len(self.acknowledged) < count and self.thread.is_alive():
            self.stop.wait(0.01)

    def end(self):
        self.stop.set()
        self.thread.join()
        return list(self.acknowledged)


def test_backup(exe, folder, checks):
    database = os.path.join(folder, "scores.sqlite")
    backups = os.path.join(folder, "backups")
    os.mkdir(backups)
    copy = os.path.join(backups, "scores-1.sqlite")
    service = Service(exe, folder, *FAST, database=database)
    try:
        load = Load(service, "Last")
        load.wait_for(20)
        before = list(load.acknowledged)
        code, out, err = command(exe, database, "backup", copy)
        load.wait_for(len(before) + 20)  # the service went on taking posts
        after = load.end()
        checks.expect("backup under load: exit code", (code, err), (0, ""))
        checks.true("backup: one line with what it copied", out.count("\n") == 1 and out.startswith("backed up ")
                    and copy in out, out)
        checks.expect("the copy is whole", integrity(copy), "ok")
        checks.true("the copy is a file of its own", not os.path.exists(copy + "-wal"), os.listdir(backups))
        copied = [name for _, name in rows(copy)]
        checks.true("the copy holds every score acknowledged before it began", copied[:len(before)] == before,
                    (len(copied), len(before)))
        checks.expect("the copy holds a consistent state: the first scores, in order", copied, after[:len(copied)])
        checks.true("posts went on while and after it was made", len(after) >= len(before) + 20)
        checks.true("the line counts the copy's scores", f"backed up {len(copied)} scores" in out, out)
        with sqlite3.connect(copy) as db:
            checks.expect("the copy keeps the schema version",
                          db.execute("PRAGMA user_version").fetchone()[0] > 0, True)

        first = os.stat(copy)
        for name, args, says in [
            ("an existing file without --force", ["backup", copy], "--force"),
            ("no file named", ["backup"], None),
            ("two files named", ["backup", copy, copy + "2"], None),
            ("a folder that does not exist", ["backup", os.path.join(folder, "nirgends", "x.sqlite")], "folder"),
            ("a folder as the file", ["backup", backups], "folder"),
            ("the database itself", ["backup", "--force", database], "the database itself"),
            ("--force with a value", ["backup", "--force=yes", copy], None),
        ]:
            refused(checks, name, command(exe, database, *args), says)
        checks.expect("after the refusals: the copy unchanged", (os.stat(copy).st_mtime_ns, rows(copy)),
                      (first.st_mtime_ns, [(i, n) for i, n in enumerate(copied, 1)]))
        checks.expect("after the refusals: no file beside it", sorted(os.listdir(backups)), ["scores-1.sqlite"])
        refused(checks, "PostgreSQL", command(exe, "postgresql://localhost/scores", "backup", copy), "pg_dump")
        code, _, err = command(exe, os.path.join(folder, "missing.sqlite"), "backup", copy + "2")
        checks.true("a missing database: exit code 1 and one line", code == 1 and err.count("\n") == 1, (code, err))
        checks.true("... and no file made", not os.path.exists(os.path.join(folder, "missing.sqlite"))
                    and not os.path.exists(copy + "2"))

        checks.expect("a post after", service.post(30, 90, "Danach")[0], 200)
        code, out, err = command(exe, database, "backup", "--force", copy)
        checks.expect("--force replaces the copy", (code, err), (0, ""))
        checks.expect("... with the newer state", rows(copy)[-1][1], "Danach")
        checks.expect("no temporary file is left", leftovers(backups) + leftovers(folder), [])
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


TESTS = {
    "backup": test_backup,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
