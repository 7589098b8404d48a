#!/usr/bin/python3
"""What an operator's monitoring reads from the real duplora-scores, on SQLite
and (with --backend=postgresql) on a PostgreSQL server of the script's own:

  metrics  /metrics tells the build's version (as --version prints it), the
           process's start, the latest accepted score (read from the database
           at start, so it survives a restart), the hidden scores, and on
           SQLite the file's, the WAL's and the free space's sizes, on
           PostgreSQL the database's size and each connection's state, which
           goes to 0 while the server is down and back to 1 after it; the
           example alert rules of docs/operating.md are YAML and name only
           metrics the service shows
  metricsListen  --metrics-listen: /metrics and /healthz on an address of
           their own, at the root whatever --base-path; the main address
           answers /metrics with 404 and keeps /healthz; a stop ends both; an
           address already taken stops the start with one line and exit 2
  stats    <base>api/stats: games and different names today, this week
           (from Monday) and this month, local time; a hidden score is not
           counted (once the few seconds the answer is kept have passed)

Usage: monitoring.py PATH-TO-duplora-scores [--backend=postgresql] [TEST...]
"""
import datetime
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scoreservice  # noqa: E402
from operators import FAST, STATE_BOUND, command, listed, seconds_until  # noqa: E402
from scoreservice import Service, exchange, game_body, game_request, main, new_database  # noqa: E402


def metrics(service):
    """The samples of /metrics by their name and labels, as floats."""
    answer = service.get("/metrics")
    if not answer or answer[0] != 200:
        return {}
    samples = {}
    for line in answer[2].decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
    return samples


OPERATING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "operating.md")
# The metrics one store shows and the other does not.
ONLY_ON = {"duplora_scores_db_connection_up": "postgresql", "duplora_scores_db_free_bytes": "sqlite",
           "duplora_scores_db_wal_size_bytes": "sqlite"}


def alert_rules():
    """The rules of the example in docs/operating.md."""
    import yaml
    with open(OPERATING, encoding="utf-8") as text:
        docs = text.read()
    block = re.search(r"\*\*Alerts\.\*\*.*?```yaml\n(.*?)```", docs, re.S)
    return [rule for group in yaml.safe_load(block.group(1))["groups"] for rule in group["rules"]]


def check_alert_rules(checks, shown, backend):
    rules = alert_rules()
    checks.true("the example has alert rules", len(rules) > 0)
    for rule in rules:
        checks.true(f"{rule.get('alert')}: a name and an expression", bool(rule.get("alert") and rule.get("expr")), rule)
        for name in set(re.findall(r"duplora_scores_[a-z_]+", rule.get("expr", ""))):
            if ONLY_ON.get(name, backend) == backend:
                checks.true(f"{rule['alert']}: {name} is shown", name in shown, sorted(shown))


def test_metrics(exe, folder, checks):
    postgres = scoreservice.POSTGRES
    database = new_database(folder)
    version = subprocess.run([exe, "--version"], capture_output=True, text=True).stdout.split()[-1]
    before = time.time()
    service = Service(exe, folder, *FAST, database=database)
    try:
        now = metrics(service)
        checks.expect("the build's version", now.get(f'duplora_scores_build_info{{version="{version}"}}'), 1.0)
        started = now.get("process_start_time_seconds", 0)
        checks.true("the start time", before - 1 <= started <= time.time(), started)
        checks.true("no latest score in an empty database",
                    "duplora_scores_last_accepted_timestamp_seconds" not in now, now)
        checks.expect("no hidden score", now.get("duplora_scores_hidden_scores"), 0.0)
        checks.true("the database's size", now.get("duplora_scores_db_size_bytes", 0) > 0, now)
        if postgres:
            checks.true("no file sizes on PostgreSQL", "duplora_scores_db_free_bytes" not in now, now)
        else:
            checks.true("the WAL's size", "duplora_scores_db_wal_size_bytes" in now, now)
            free = os.statvfs(folder)
            checks.true("the free space beside the file",
                        0 < now.get("duplora_scores_db_free_bytes", 0) <= free.f_blocks * free.f_frsize, now)

        posted = []
        for attempts in (40, 41, 42):
            posted.append(time.time())
            checks.expect(f"post {attempts}", service.post(attempts, 100, f"Spieler {attempts}")[0], 200)
        latest = metrics(service).get("duplora_scores_last_accepted_timestamp_seconds", 0)
        checks.true("the latest accepted score's time", posted[-1] - 1 <= latest <= time.time() + 1, latest)

        rude = listed(exe, database, "--name", "Spieler 41")[0]["id"]
        checks.expect("hide", command(exe, database, "hide", rude)[0], 0)
        checks.true("the hidden score is counted",
                    seconds_until(lambda: metrics(service).get("duplora_scores_hidden_scores") == 1.0) is not None,
                    metrics(service))
        checks.true("the file grew with the scores", metrics(service).get("duplora_scores_db_size_bytes", 0) > 0)
        check_alert_rules(checks, {name.split("{")[0] for name in metrics(service)},
                          "postgresql" if postgres else "sqlite")

        if postgres:
            roles = ("writer", "reader", "listener")

            def connections():
                now = metrics(service)
                return [now.get(f'duplora_scores_db_connection_up{{connection="{role}"}}') for role in roles]

            checks.true("every connection up", seconds_until(lambda: connections() == [1.0] * 3) is not None,
                        connections())
            postgres.stop()
            try:
                checks.expect("a post while the server is down", service.post(43, 100, "Spieler 43")[0], 503)
                checks.true("every connection down while the server is",
                            seconds_until(lambda: connections() == [0.0] * 3) is not None, connections())
            finally:
                postgres.start()
            checks.true("a post after the server is back",
                        seconds_until(lambda: service.post(44, 100, "Spieler 44")[0] == 200) is not None)
            checks.true("every connection up again", seconds_until(lambda: connections() == [1.0] * 3) is not None,
                        connections())
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)

    # The latest score comes from the database after a restart.
    service = Service(exe, folder, *FAST, database=database)
    try:
        again = metrics(service).get("duplora_scores_last_accepted_timestamp_seconds", 0)
        if postgres:
            checks.true("after a restart: the latest score", latest <= again <= time.time() + 1, (latest, again))
        else:
            checks.expect("after a restart: the latest score", again, latest)
    finally:
        checks.expect("the restarted service stops cleanly", service.terminate(), 0)


def get(port, target):
    raw = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
    return exchange(port, raw)


def test_metrics_listen(exe, folder, checks):
    service = Service(exe, folder, *FAST, "--base-path", "/punkte/", "--metrics-listen", "127.0.0.1:0")
    try:
        match = re.match(rb"metrics listening on 127\.0\.0\.1:(\d+)$", service._first_line().strip())
        checks.true("the metrics' address is printed after the main one", match is not None)
        if not match:
            return
        apart = int(match.group(1))
        post = game_request(service.port, game_body(40, 100, "Spieler"), path="/punkte/vivara.php")
        checks.expect("a post", exchange(service.port, post)[0], 200)
        for port, target, status in [
            (service.port, "/metrics", 404),
            (service.port, "/healthz", 200),
            (service.port, "/punkte/", 200),
            (apart, "/metrics", 200),
            (apart, "/healthz", 200),
            (apart, "/punkte/", 404),
            (apart, "/punkte/metrics", 404),
        ]:
            answer = get(port, target)
            checks.expect(f"{'apart' if port == apart else 'main'} {target}", answer[0] if answer else None, status)
        body = get(apart, "/metrics")[2].decode()
        checks.true("the metrics count the main address's post",
                    "\nduplora_scores_posts_accepted_total 1\n" in body, body[:300])

        code, _, err = command(exe, os.path.join(folder, "other.sqlite"), "--listen", "127.0.0.1:0",
                               "--metrics-listen", f"127.0.0.1:{apart}")
        checks.expect("an address taken: exit code", code, 2)
        checks.true("an address taken: one line naming the setting",
                    err.count("\n") == 1 and "--metrics-listen" in err, err)
    finally:
        checks.expect("both stop cleanly", service.terminate(), 0)


def test_stats(exe, folder, checks):
    database = new_database(folder)
    service = Service(exe, folder, *FAST, "--base-path", "/punkte/", database=database)

    def post(attempts, name):
        body = game_body(attempts, 100, name)
        return exchange(service.port, game_request(service.port, body, path="/punkte/vivara.php"))[0]

    def stats():
        answer = get(service.port, "/punkte/api/stats")
        return json.loads(answer[2]) if answer and answer[0] == 200 else None

    try:
        today = datetime.date.today()
        first = stats()
        checks.expect("the periods' first days", [first[p]["from"] for p in ("today", "week", "month")] if first else None,
                      [today.isoformat(), (today - datetime.timedelta(days=today.weekday())).isoformat(),
                       today.replace(day=1).isoformat()])
        checks.expect("an empty board", [first[p]["games"] for p in ("today", "week", "month")] if first else None,
                      [0, 0, 0])
        checks.true("the zone is named", bool(first and first["zone"]), first)
        for attempts, name in ((40, "Anna"), (41, "Bert"), (42, "Anna"), (43, "Rüpel")):
            checks.expect(f"post {attempts}", post(attempts, name), 200)
        rude = listed(exe, database, "--name", "Rüpel")[0]["id"]
        checks.expect("hide", command(exe, database, "hide", rude)[0], 0)

        def counted():
            now = stats()
            return [(now[p]["games"], now[p]["names"]) for p in ("today", "week", "month")] if now else None

        checks.true("three games of two names, the hidden one left out",
                    seconds_until(lambda: counted() == [(3, 2)] * 3) is not None, counted())
        checks.expect("a malformed path", get(service.port, "/punkte/api/stats/x")[0], 404)
    finally:
        checks.expect("the service stops cleanly", service.terminate(), 0)


TESTS = {
    "metrics": test_metrics,
    "metricsListen": test_metrics_listen,
    "stats": test_stats,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
