"""nginx from Debian serving a page's exact bytes as a static file: the
yardstick for the score service's top-10 page in bench/scores_bench.py. It
listens on 127.0.0.1 on a free port, with its configuration, logs and
temporary files in a temporary folder of its own, one worker process (the service
answers on one network thread) and no access log (the benchmark's service
logs warnings only)."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
master_process on;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    keepalive_requests 1000000;
    server {{
        listen 127.0.0.1:{port};
        root {folder}/www;
        location / {{
            index index.html;
            default_type "text/html; charset=utf-8";
            add_header Cache-Control no-cache;
        }}
    }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class StaticNginx:
    """nginx serving `body` at / until stop()."""

    def __init__(self, body):
        if not os.access(NGINX, os.X_OK):
            raise RuntimeError("nginx is missing: run tools/setup test")
        # Readable by all: run as root, nginx's worker is another user.
        self.folder = tempfile.mkdtemp(prefix="duplora-bench-nginx-")
        os.chmod(self.folder, 0o755)
        os.makedirs(os.path.join(self.folder, "www"), mode=0o755)
        with open(os.path.join(self.folder, "www", "index.html"), "wb") as page:
            page.write(body)
        self.port = free_port()
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w") as out:
            out.write(CONFIG.format(folder=self.folder, port=self.port))
        self.proc = subprocess.Popen([NGINX, "-p", self.folder, "-c", config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("nginx did not start: " + self.errors())
                time.sleep(0.05)

    def errors(self):
        path = os.path.join(self.folder, "error.log")
        return open(path).read()[-2000:] if os.path.exists(path) else ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()  # fast shutdown: the master stops its worker
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)
