"""The score service's benchmarks for bench/run-bench, measured with wrk.

  posts    durable posts per second (each answered after its commit with
           synchronous=FULL) and p50/p99 latency at 64 and 256 connections:
           the game's exact request (bench/scores-post.lua), valid, varied
           scores, every name new
  page     the top-10 page (GET <base>), served from the page cache
  growth   the post rate with 1,000,000 stored scores against the rate with
           1,000; the two databases are filled before the service starts, and
           the two runs alternate
  idle     the service's resident memory with 10,000 idle keep-alive
           connections, against the same service with none
  shared   the same posts and page on PostgreSQL: one instance, and two
           instances on one database behind HAProxy (a server and a proxy of
           the benchmark's own, tests/support/postgres.py); a table of the
           three set-ups side by side

Each figure comes from the same run of `make bench`; wrk and the service
share the machine's cores.
"""
import hashlib
import json
import os
import random
import re
import resource
import select
import shutil
import socket
import sqlite3
import statistics
import string
import subprocess
import tempfile
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import postgres  # noqa: E402
from static_yardstick import StaticNginx  # noqa: E402

WRK = shutil.which("wrk") or "/usr/bin/wrk"
HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = {"posts": 10000, "p99_ms": 20.0, "page": 30000, "growth": 0.8, "page_vs_static": 0.9}


class ScoreBenchError(Exception):
    pass


def vm_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise ScoreBenchError("no VmRSS")


class Service:
    def __init__(self, exe, database, secret):
        env = dict(os.environ, DUPLORA_SCORE_CHECK_SECRET=secret)
        self.proc = subprocess.Popen(
            [exe, "--listen", "127.0.0.1:0", "--database", database, "--log-level", "warning",
             "--rate-limit", "1e9", "--rate-burst", "1000000000", "--idle-timeout", "600",
             "--client-connections", "1000000"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        ready, _, _ = select.select([self.proc.stdout], [], [], 120)
        line = self.proc.stdout.readline().decode() if ready else ""
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.stop()
            raise ScoreBenchError(f"duplora-scores did not start: {line!r}")
        self.port = int(match.group(1))

    def metrics(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            sock.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
            data = b""
            while chunk := sock.recv(65536):
                data += chunk
        values = {}
        for line in data.decode().split("\r\n\r\n", 1)[1].splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = float(value)
        return values

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class ScoreBench:
    def __init__(self, build, quick):
        self.exe = os.path.join(build, "duplora-scores")
        if not os.access(self.exe, os.X_OK):
            raise ScoreBenchError(f"missing {self.exe}: build it first")
        if not os.access(WRK, os.X_OK):
            raise ScoreBenchError("wrk is missing: run tools/setup")
        self.quick = quick
        self.seconds = 1 if quick else 10
        self.folder = tempfile.mkdtemp(prefix="duplora-scores-bench-")
        self.secret = "".join(random.choice(string.ascii_letters) for _ in range(10))
        self.checks = os.path.join(self.folder, "checks.txt")
        with open(self.checks, "w") as checks:
            for attempts in range(27, 127):
                for seconds in range(15, 3015, 300):
                    digest = hashlib.md5(f"{attempts}-{seconds}-{self.secret}".encode()).hexdigest()
                    checks.write(f"{attempts} {seconds} {digest}\n")
        self.runs = 0

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def wrk(self, port, connections, seconds, post=True):
        self.runs += 1
        url = f"http://127.0.0.1:{port}/"
        if post:
            command = [WRK, "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
                       "-s", os.path.join(HERE, "scores-post.lua"), url, "--", self.checks, "/vivara.php",
                       f"r{self.runs}"]
        else:
            command = [WRK, "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
                       "-s", os.path.join(HERE, "scores-get.lua"), url]
        out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=seconds + 120, text=True).stdout
        result = json.loads(out.strip().splitlines()[-1])
        errors = sum(result[k] for k in ("status_errors", "connect_errors", "read_errors", "write_errors",
                                         "timeouts"))
        if errors:
            raise ScoreBenchError(f"wrk saw {errors} errors: {result}")
        result["rate"] = result["requests"] / (result["duration_us"] / 1e6)
        return result

    def database(self, name, stored):
        """A database file with `stored` scores, made by the service's own
        migrations and filled directly."""
        path = os.path.join(self.folder, name)
        Service(self.exe, path, self.secret).stop()
        rng = random.Random(stored)
        now = int(time.time() * 1000)
        with sqlite3.connect(path) as db:
            db.execute("PRAGMA synchronous = OFF")
            db.executemany(
                "INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count) "
                "VALUES (?, ?, ?, ?, 1, 1)",
                ((f"Vorrat {i}", rng.randint(27, 200), rng.randint(15, 4000), now - (stored - i) * 1000)
                 for i in range(stored)))
        return path

    def measure(self, port, services):
        """Posts at 64 and 256 connections and the page, through `port`; the
        commit figures summed over the `services` behind it."""
        self.wrk(port, 64, 1 if self.quick else 2)  # warm-up, not counted
        results = {"posts64": self.wrk(port, 64, self.seconds),
                   "posts256": self.wrk(port, 256, self.seconds),
                   "page": self.wrk(port, 64, self.seconds, post=False)}
        metrics = [service.metrics() for service in services]
        commits = sum(m["duplora_scores_db_commit_duration_seconds_count"] for m in metrics)
        results["posts_per_commit"] = sum(m["duplora_scores_db_committed_posts_total"] for m in metrics) / commits
        results["commit_ms"] = 1000 * sum(m["duplora_scores_db_commit_duration_seconds_sum"] for m in metrics) / commits
        results["stored"] = max(m["duplora_scores_stored_scores"] for m in metrics)
        return results

    def posts_and_page(self):
        service = Service(self.exe, os.path.join(self.folder, "main.sqlite"), self.secret)
        try:
            results = self.measure(service.port, [service])
            results["page_vs_static"] = self.page_vs_static(service.port)
            return results
        finally:
            service.stop()

    def page_vs_static(self, port):
        """The page against nginx serving its very bytes as a file: short runs
        that alternate, the ratio taken pair by pair (the machine's other work
        comes and goes between them). The medians of the rates and of the
        ratios, and the page's size."""
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
            data = b""
            while chunk := sock.recv(65536):
                data += chunk
        body = data.split(b"\r\n\r\n", 1)[1]
        nginx = StaticNginx(body)
        pages, statics = [], []
        try:
            for _ in range(1 if self.quick else 9):
                pages.append(self.wrk(port, 64, self.seconds if self.quick else 2, post=False)["rate"])
                statics.append(self.wrk(nginx.port, 64, self.seconds if self.quick else 2, post=False)["rate"])
        finally:
            nginx.stop()
        ratio = statistics.median(page / static for page, static in zip(pages, statics))
        return statistics.median(pages), statistics.median(statics), ratio, len(body)

    def shared(self):
        """One instance on PostgreSQL; two on one database behind HAProxy."""
        results = {}
        with postgres.Postgres(prefix="duplora-scores-bench-pg-") as server:
            service = Service(self.exe, server.new_database(), self.secret)
            try:
                results["postgres1"] = self.measure(service.port, [service])
            finally:
                service.stop()
            database = server.new_database()
            services = []
            proxy = None
            try:
                for _ in range(2):  # one by one, so that a failed second start stops the first
                    services.append(Service(self.exe, database, self.secret))
                proxy = postgres.HAProxy(self.folder, [s.port for s in services])
                results["postgres2"] = self.measure(proxy.port, services)
            finally:
                if proxy:
                    proxy.stop()
                for service in services:
                    service.stop()
        return results

    def growth(self):
        small, large = (1000, 10000) if self.quick else (1000, 1000000)
        databases = {small: self.database("small.sqlite", small), large: self.database("large.sqlite", large)}
        rates = {small: [], large: []}
        for _ in range(1 if self.quick else 2):
            for stored in (small, large):
                service = Service(self.exe, databases[stored], self.secret)
                try:
                    self.wrk(service.port, 64, 1)  # warm-up, not counted
                    rates[stored].append(self.wrk(service.port, 64, self.seconds)["rate"])
                finally:
                    service.stop()
        return small, large, statistics.median(rates[small]), statistics.median(rates[large])

    def idle(self):
        count = 200 if self.quick else 10000
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < count + 100:
            raise ScoreBenchError(f"the open-file limit {hard} is too low for {count} connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        service = Service(self.exe, os.path.join(self.folder, "idle.sqlite"), self.secret)
        sockets = []
        try:
            time.sleep(0.2)
            before = vm_rss_kib(service.proc.pid)
            for _ in range(count):
                sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
                sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                sockets.append(sock)
            for sock in sockets:
                if not sock.recv(4096).startswith(b"HTTP/1.1 200"):
                    raise ScoreBenchError("an idle connection had no answer")
            time.sleep(0.5)
            after = vm_rss_kib(service.proc.pid)
            open_now = service.metrics()["duplora_scores_open_connections"]
            if open_now < count:
                raise ScoreBenchError(f"only {open_now} of {count} connections are open")
            return count, before / 1024, after / 1024
        finally:
            for sock in sockets:
                sock.close()
            service.stop()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def run(self):
        return {"main": self.posts_and_page(), "growth": self.growth(), "idle": self.idle(), **self.shared()}


def met(ok):
    return "yes" if ok else "**no**"


def table(results, quick):
    main = results["main"]
    small, large, small_rate, large_rate = results["growth"]
    count, before, after = results["idle"]
    p64, p256, page = main["posts64"], main["posts256"], main["page"]
    page_rate, static_rate, static_ratio, static_bytes = main["page_vs_static"]
    ratio = large_rate / small_rate
    ms = lambda us: f"{us / 1000:.1f}"
    rows = [
        ("durable posts/s, 64 connections; p50 / p99 ms", f"{p64['rate']:,.0f}; {ms(p64['p50_us'])} / {ms(p64['p99_us'])}",
         "≥ 10,000/s, p99 ≤ 20 ms",
         met(p64["rate"] >= TARGETS["posts"] and p64["p99_us"] / 1000 <= TARGETS["p99_ms"])),
        ("durable posts/s, 256 connections; p50 / p99 ms",
         f"{p256['rate']:,.0f}; {ms(p256['p50_us'])} / {ms(p256['p99_us'])}", "", ""),
        ("posts per commit (group commit); mean commit, ms",
         f"{main['posts_per_commit']:.1f}; {main['commit_ms']:.2f}", "", ""),
        ("top-10 page, requests/s (64 connections); p99 ms", f"{page['rate']:,.0f}; {ms(page['p99_us'])}",
         "≥ 30,000/s", met(page["rate"] >= TARGETS["page"])),
        (f"top-10 page against nginx serving its {static_bytes:,} bytes as a static file, requests/s "
         "(64 conn., medians of alternating 2 s runs; the ratio pair by pair)",
         f"{page_rate:,.0f} vs {static_rate:,.0f} ({static_ratio:.2f} ×)", "≥ 0.9 × nginx",
         met(static_ratio >= TARGETS["page_vs_static"])),
        (f"posts/s with {small:,} stored → with {large:,} stored",
         f"{small_rate:,.0f} → {large_rate:,.0f} ({ratio:.2f} ×)", "≥ 0.8 ×", met(ratio >= TARGETS["growth"])),
        (f"resident memory: no connection → {count:,} idle connections, MiB",
         f"{before:.1f} → {after:.1f} ({(after - before) * 1024 / count:.1f} KiB each)", "", ""),
    ]
    header = ("score service (duplora-scores, SQLite)", "measured", "target", "met")
    seconds = 1 if quick else 10
    lines = [f"wrk -t2, {seconds} s a run, the game's exact post (HTTP/1.0, keep-alive); "
             f"{main['stored']:,.0f} scores stored by the end of the main run.", "",
             "| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]

    setups = [("SQLite, one instance", main), ("PostgreSQL, one instance", results["postgres1"]),
              ("PostgreSQL, two instances behind HAProxy", results["postgres2"])]
    header = ("set-up (same posts, same page)", "posts/s, 64 conn.; p50 / p99 ms", "posts/s, 256 conn.; p50 / p99 ms",
              "posts per commit; mean commit ms", "page req/s; p99 ms")
    lines += ["", "| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    for name, r in setups:
        a, b, p = r["posts64"], r["posts256"], r["page"]
        lines.append(f"| {name} | {a['rate']:,.0f}; {ms(a['p50_us'])} / {ms(a['p99_us'])} "
                     f"| {b['rate']:,.0f}; {ms(b['p50_us'])} / {ms(b['p99_us'])} "
                     f"| {r['posts_per_commit']:.1f}; {r['commit_ms']:.2f} | {p['rate']:,.0f}; {ms(p['p99_us'])} |")
    return "\n".join(lines)
