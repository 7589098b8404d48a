#!/usr/bin/python3
"""Backups of the score service's SQLite file, made and put back with the
operator's commands, against the real program:

  backup   `duplora-scores backup FILE` while a service takes posts: the copy
           is whole (integrity_check), a file of its own (no -wal), and holds
           every score acknowledged before it began; an existing FILE is kept
           unless --force; bad arguments are refused with one line and exit 2
  restore  `duplora-scores restore FILE` is refused while a service holds the
           file; with the service stopped it puts the copy in place, removes
           the old file's -wal and -shm (a killed service's, full of other
           scores) and keeps the file's owner and mode; the service then starts
           on exactly the copy's scores; a damaged copy, one of a newer schema
           or no scores' file at all is refused and changes nothing
  replaced a restored backup put in place of the file by hand while the service
           takes posts: the service refuses posts and /healthz (503), logs
           that it needs a restart, and neither on a stop nor when it is
           killed leaves anything that the next start reads into the new
           file: that start finds the backup's scores exactly, whole

  copy     `duplora-scores copy --to postgresql://...` from a file with hidden
           scores and client addresses to a PostgreSQL server of the test's
           own: a service started on PostgreSQL then shows the same lists
           and places, takes the next post (the id sequence follows the
           largest id) and answers /healthz; a target that holds scores is
           refused unless --replace

  retention the daily backup's script (packaging/backup-daily): today's file,
           then only the newest DUPLORA_SCORES_BACKUP_KEEP dated files kept,
           other files left alone; a bad count changes nothing

Usage: backups.py PATH-TO-duplora-scores [TEST...]
"""
import os
import pwd
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scoreservice import SECRET, Service, main  # noqa: E402
import postgres  # noqa: E402  (its folder is on the path through scoreservice)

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


def wait_until(condition, bound=30.0):
    """Waits for `condition`, at most `bound` seconds; whether it came."""
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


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


def test_restore(exe, folder, checks):
    database = os.path.join(folder, "scores.sqlite")
    copy = os.path.join(folder, "copy.sqlite")
    service = Service(exe, folder, *FAST, database=database)
    try:
        load = Load(service, "Gesichert")
        load.wait_for(30)
        code, _, err = command(exe, database, "backup", copy)
        acknowledged = load.end()
        checks.expect("backup: exit code", (code, err), (0, ""))
        saved = rows(copy)
        checks.true("the copy holds the scores acknowledged before", len(saved) >= 30)
        checks.expect("a later post", service.post(40, 60, "Verloren")[0], 200)
        refused(checks, "restore while the service runs", command(exe, database, "restore", copy),
                f"process {service.proc.pid}")
        checks.expect("... and the service keeps its scores", rows(database)[-1][1], "Verloren")
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)
    checks.true("every acknowledged score was kept", {n for _, n in rows(database)} >= set(acknowledged))

    # A service killed in the middle of its work leaves its -wal (scores the
    # copy does not have) and -shm beside the file: they must not meet the copy.
    service = Service(exe, folder, *FAST, database=database)
    for i in range(20):
        service.post(10, 10 + i, f"Nach dem Backup {i}")
    service.proc.send_signal(signal.SIGKILL)
    service.kill()
    checks.true("the killed service left its -wal", os.path.getsize(database + "-wal") > 0)
    os.chmod(database, 0o600)
    # As root the file is given to another user, as the unit's dynamic user owns it:
    # a restore by root must hand the file back to that user, not keep root's.
    owner = (os.getuid(), os.getgid())
    if os.getuid() == 0:
        account = pwd.getpwnam("nobody")
        owner = (account.pw_uid, account.pw_gid)
        os.chown(database, *owner)
    copy_bytes = open(copy, "rb").read()

    bad = os.path.join(folder, "bad")
    os.mkdir(bad)
    damaged = os.path.join(bad, "damaged.sqlite")
    with open(damaged, "wb") as out:
        out.write(copy_bytes[:len(copy_bytes) // 2])
    newer = os.path.join(bad, "newer.sqlite")
    shutil.copy(copy, newer)
    with sqlite3.connect(newer) as db:
        db.execute("PRAGMA user_version = 999")
    other = os.path.join(bad, "other.sqlite")
    with sqlite3.connect(other) as db:
        db.execute("CREATE TABLE things (x)")
    garbage = os.path.join(bad, "garbage.sqlite")
    with open(garbage, "wb") as out:
        out.write(b"no database at all" * 100)
    state = (open(database, "rb").read(), open(database + "-wal", "rb").read())
    for name, args, says in [
        ("a damaged copy", ["restore", damaged], None),
        ("a copy of a newer schema", ["restore", newer], "newer"),
        ("a database that holds no scores", ["restore", other], "the copy holds no scores"),
        ("a file that is no database", ["restore", garbage], None),
        ("a copy that does not exist", ["restore", os.path.join(bad, "missing.sqlite")], "missing.sqlite"),
        ("no copy named", ["restore"], None),
        ("the database itself", ["restore", database], "the database itself"),
    ]:
        refused(checks, name, command(exe, database, *args), says)
    checks.expect("after the refusals: the file and its -wal unchanged",
                  (open(database, "rb").read(), open(database + "-wal", "rb").read()), state)
    checks.expect("after the refusals: nothing beside them", leftovers(folder) + leftovers(bad), [])
    refused(checks, "PostgreSQL", command(exe, "postgresql://localhost/scores", "restore", copy), "pg_restore")

    code, out, err = command(exe, database, "restore", copy)
    checks.expect("restore: exit code", (code, err), (0, ""))
    checks.true("restore: one line with what it did",
                out.count("\n") == 1 and f"restored {len(saved)} scores" in out and "mode 0600" in out
                and f"owner {owner[0]}:{owner[1]}" in out and "-wal" in out, out)
    checks.true("the old -wal and -shm are gone",
                not os.path.exists(database + "-wal") and not os.path.exists(database + "-shm"))
    info = os.stat(database)
    checks.expect("the file keeps its owner and mode", (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                  (*owner, 0o600))
    checks.expect("the copy is left as it was", open(copy, "rb").read(), copy_bytes)

    service = Service(exe, folder, *FAST, database=database)
    try:
        names = [n for _, n in saved]
        checks.expect("the service starts on exactly the copy's scores", service.get("/healthz")[0], 200)
        checks.expect("the next post counts them", service.post(99, 999, "Nach der Rückkehr")[2].count(
            f"von {len(names) + 1}".encode()), 1)
    finally:
        checks.expect("the restored service stops cleanly", service.terminate(), 0)
    restored = rows(database)
    checks.expect("the restored file: the copy's rows, then the new one", restored[:-1], saved)
    checks.expect("... and whole", integrity(database), "ok")

    # Into a place where no file is yet: the folder's owner, the usual mode.
    fresh = os.path.join(folder, "fresh", "scores.sqlite")
    os.mkdir(os.path.dirname(fresh))
    code, out, err = command(exe, fresh, "restore", copy)
    checks.expect("restore to a new file: exit code", (code, err), (0, ""))
    checks.expect("... the copy's rows", rows(fresh), saved)


def test_replaced(exe, folder, checks):
    for ending in ("stopped", "killed"):
        database = os.path.join(folder, f"{ending}.sqlite")
        copy = os.path.join(folder, f"{ending}-copy.sqlite")
        service = Service(exe, folder, *FAST, database=database)
        try:
            load = Load(service, "Alt")
            load.wait_for(20)
            code, _, err = command(exe, database, "backup", copy)
            checks.expect(f"{ending}: backup", (code, err), (0, ""))
            saved = rows(copy)
            load.wait_for(len(load.acknowledged) + 20)
            checks.true(f"{ending}: the old file has a -wal", os.path.getsize(database + "-wal") > 0)
            # The operator's mistake: the copy put in place under the running service.
            shutil.copy(copy, database + ".new")
            os.replace(database + ".new", database)
            checks.true(f"{ending}: /healthz answers 503",
                        wait_until(lambda: service.get("/healthz")[0] == 503))
            load.end()
            checks.expect(f"{ending}: a post is refused", service.post(45, 100, "Danach")[0], 503)
            checks.true(f"{ending}: the log says a restart is needed",
                        "restart the service" in service.log(), service.log()[-500:])
            checks.expect(f"{ending}: the new file is left as it was", rows(database), saved)
            if ending == "killed":
                service.proc.send_signal(signal.SIGKILL)
                service.kill()
        finally:
            if ending == "stopped":
                checks.expect(f"{ending}: the service stops cleanly", service.terminate(), 0)
        service = Service(exe, folder, *FAST, database=database)
        try:
            checks.expect(f"{ending}: the next start is healthy", service.get("/healthz")[0], 200)
        finally:
            checks.expect(f"{ending}: ... and stops cleanly", service.terminate(), 0)
        checks.expect(f"{ending}: the new file is whole", integrity(database), "ok")
        checks.expect(f"{ending}: ... with the backup's scores exactly", rows(database), saved)


def listing(exe, database):
    """Every row as `scores` lists it, the latest first."""
    code, out, err = command(exe, database, "scores", "--limit", "1000000")
    if code != 0:
        raise RuntimeError(f"scores failed: {err}")
    return out.splitlines()


def lists(service):
    """The top lists' JSON without what changes with each read."""
    import json
    answer = service.get("/api/top?limit=100")
    return answer[0], json.loads(answer[2]).get("top") if answer[0] == 200 else None


def test_copy(exe, folder, checks):
    database = os.path.join(folder, "scores.sqlite")
    service = Service(exe, folder, *FAST, database=database)
    try:
        for i in range(40):
            checks.expect(f"post {i}", service.post(40 + i % 13, 60 + i, f"Spieler {i}")[0], 200)
        code, _, err = command(exe, database, "hide", "3", "17", "--reason", "Test")
        checks.expect("hide two scores", (code, err), (0, ""))
        checks.true("the lists lose them", wait_until(
            lambda: {"Spieler 2", "Spieler 16"}.isdisjoint(e["name"] for e in lists(service)[1])))
        sqlite_lists = lists(service)
    finally:
        checks.expect("the SQLite service stops cleanly", service.terminate(), 0)
    sqlite_rows = listing(exe, database)

    with postgres.Postgres() as server:
        target = server.new_database()
        for name, args, says in [
            ("no --to", ["copy"], "--to"),
            ("--to that is no PostgreSQL URI", ["copy", "--to", "/tmp/x.sqlite"], "postgresql://"),
            ("a word", ["copy", "--to", target, "extra"], None),
            ("--replace with a value", ["copy", "--to", target, "--replace=yes"], None),
        ]:
            refused(checks, name, command(exe, database, *args), says)
        refused(checks, "from PostgreSQL", command(exe, target, "copy", "--to", target), "PostgreSQL already")
        code, _, err = command(exe, database, "copy", "--to", "postgresql://duplora@127.0.0.1:1/none")
        checks.true("an unreachable server: exit code 1 and one line", code == 1 and err.count("\n") == 1, (code, err))

        code, out, err = command(exe, database, "copy", "--to", target)
        checks.expect("copy: exit code", (code, err), (0, ""))
        checks.true("copy: one line with what it copied",
                    out.count("\n") == 1 and out.startswith("copied 40 scores (2 hidden, 40 with") and "checked" in out,
                    out)
        checks.expect("every row alike, hidden marks and addresses too", listing(exe, target), sqlite_rows)

        service = Service(exe, folder, *FAST, database=target)
        try:
            checks.expect("on PostgreSQL: /healthz", service.get("/healthz")[0], 200)
            checks.expect("on PostgreSQL: the same lists and places", lists(service), sqlite_lists)
            answer = service.post(40, 50, "Der Nächste")
            checks.expect("the next post is accepted", answer[0], 200)
            checks.true("... with the place among all shown", b"Platz 1 von 39" in answer[2], answer[2])
            checks.expect("... and the id after the largest", listing(exe, target)[1].split("\t")[0], "41")
            checks.expect("on PostgreSQL: /healthz after it", service.get("/healthz")[0], 200)
        finally:
            checks.expect("the PostgreSQL service stops cleanly", service.terminate(), 0)

        refused(checks, "a target that holds scores", command(exe, database, "copy", "--to", target), "--replace")
        checks.expect("... keeps them", len(listing(exe, target)), 42)
        code, out, err = command(exe, database, "copy", "--to", target, "--replace")
        checks.expect("copy --replace: exit code", (code, err), (0, ""))
        checks.expect("copy --replace: the SQLite file's rows alone", listing(exe, target), sqlite_rows)


def test_retention(exe, folder, checks):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "backup-daily")
    database = os.path.join(folder, "scores.sqlite")
    service = Service(exe, folder, *FAST, database=database)
    try:
        checks.expect("a post", service.post(40, 100, "Täglich")[0], 200)
        backups = os.path.join(folder, "backups")
        os.mkdir(backups)
        old = [f"scores-2020-01-{day:02d}.sqlite" for day in range(1, 6)]
        for name in old + ["notes.txt", "scores-manual.sqlite"]:
            open(os.path.join(backups, name), "w").close()

        def run(keep):
            environment = dict(os.environ, DUPLORA_SCORES_DATABASE=database, DUPLORA_SCORES_BACKUP_KEEP=keep,
                               PATH=os.path.dirname(exe) + os.pathsep + os.environ["PATH"])
            done = subprocess.run(["sh", script, backups], capture_output=True, env=environment, timeout=COMMAND_BOUND)
            return done.returncode, done.stdout.decode(), done.stderr.decode()

        for keep in ("0", "drei", "-1", "07", "3 4"):
            code, _, err = run(keep)
            checks.true(f"DUPLORA_SCORES_BACKUP_KEEP={keep!r}: refused with one line",
                        code == 2 and err.count("\n") == 1, (code, err))
        checks.expect("after the refusals: the folder unchanged", len(os.listdir(backups)), 7)

        today = time.strftime("scores-%Y-%m-%d.sqlite")
        for run_number in (1, 2):  # a second run on the same day replaces the day's file
            code, out, err = run("3")
            checks.expect(f"run {run_number}: exit code", (code, err), (0, ""))
        checks.expect("today's file and the two newest before it are kept, other files too",
                      sorted(os.listdir(backups)),
                      sorted([today, old[-1], old[-2], "notes.txt", "scores-manual.sqlite"]))
        checks.expect("today's file holds the scores", [n for _, n in rows(os.path.join(backups, today))], ["Täglich"])
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


TESTS = {
    "backup": test_backup,
    "restore": test_restore,
    "replaced": test_replaced,
    "copy": test_copy,
    "retention": test_retention,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
