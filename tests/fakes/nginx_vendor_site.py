#!/usr/bin/env python3
"""Serves a site that `dravin-vendor build` wrote through Debian's nginx, configured with
service/nginx-site.conf, on a free loopback port with a certificate made now.
   nginx_vendor_site.py SITE_DIR SCRATCH_DIR [--release-rate BYTES_PER_SECOND]
Prints one JSON line {"url", "origin", "ca", "pid"} once nginx answers, then serves until its
standard input closes or it is told to stop (SIGTERM, SIGINT), and stops its nginx either way.
Everything nginx writes (pid, logs, temporary files) stays in SCRATCH_DIR; it runs in the
foreground as this script's child and gets SIGTERM should the script die first. A caller that
dies closes the script's input, which stops it too."""

import argparse
import ctypes
import getpass
import json
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SITE_CONF = HERE.parent.parent / "service" / "nginx-site.conf"
NGINX = "/usr/sbin/nginx"
PR_SET_PDEATHSIG = 1


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_certificate(scratch):
    cert, key = scratch / "cert.pem", scratch / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def write_config(scratch, site, port, cert, key, release_rate):
    server = SITE_CONF.read_text()
    for word, value in (("SITE_ROOT", site), ("LISTEN", f"127.0.0.1:{port}"), ("CERT", cert), ("KEY", key)):
        server = server.replace(word, str(value))
    (scratch / "site.conf").write_text(server)
    temp = scratch / "temp"
    temp.mkdir(exist_ok=True)
    # Workers drop to `user` only when nginx starts as root; they then read the site and the
    # temporary folders as that user, so it is the user who made them.
    user = f"user {getpass.getuser()};\n" if os.geteuid() == 0 else ""
    rate = ""
    if release_rate:
        rate = (f'    map $request_uri $dravin_rate {{ "~^/dravin/releases/" {release_rate}; default 0; }}\n'
                "    limit_rate $dravin_rate;\n")
    (scratch / "nginx.conf").write_text(
        f"{user}daemon off;\nworker_processes 1;\npid {scratch}/nginx.pid;\nerror_log {scratch}/error.log info;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        f"    access_log {scratch}/access.log;\n"
        f"    client_body_temp_path {temp}/body;\n    proxy_temp_path {temp}/proxy;\n"
        f"    fastcgi_temp_path {temp}/fastcgi;\n    uwsgi_temp_path {temp}/uwsgi;\n    scgi_temp_path {temp}/scgi;\n"
        f"{rate}"
        f"    include {scratch}/site.conf;\n"
        "}\n")


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def start_nginx(scratch, site, cert, key, release_rate):
    """nginx on a port that was free a moment ago; another port when someone took it meanwhile."""
    for _ in range(5):
        port = free_port()
        write_config(scratch, site, port, cert, key, release_rate)
        nginx = subprocess.Popen([NGINX, "-p", str(scratch), "-c", str(scratch / "nginx.conf"),
                                  "-e", str(scratch / "error.log")],
                                 stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while nginx.poll() is None and time.monotonic() < deadline:
            if answers(port):
                return nginx, port
            time.sleep(0.02)
        stop(nginx)
        log = (scratch / "error.log").read_text(errors="replace") if (scratch / "error.log").exists() else ""
        if "Address already in use" not in log:
            sys.exit("nginx did not start:\n" + log)
    sys.exit("nginx found no free port")


def stop(nginx):
    if nginx.poll() is None:
        nginx.send_signal(signal.SIGQUIT)  # finish the requests under way, then end
        try:
            nginx.wait(5)
        except subprocess.TimeoutExpired:
            nginx.kill()
            nginx.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("scratch")
    parser.add_argument("--release-rate", default="")
    options = parser.parse_args()
    site, scratch = Path(options.site).resolve(), Path(options.scratch).resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    cert, key = make_certificate(scratch)
    nginx, port = start_nginx(scratch, site, cert, key, options.release_rate)

    def on_signal(number, frame):
        stop(nginx)
        sys.exit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        origin = f"https://127.0.0.1:{port}"
        print(json.dumps({"url": origin + "/dravin", "origin": origin, "ca": str(cert), "pid": nginx.pid}), flush=True)
        for _ in sys.stdin:
            pass
    finally:
        stop(nginx)


if __name__ == "__main__":
    main()
