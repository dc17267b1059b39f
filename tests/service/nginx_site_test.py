#!/usr/bin/env python3
"""service/nginx-site.conf as a client other than the program sees it: the sample built by
dravin-vendor, served by nginx (tests/fakes/nginx_vendor_site.py), and a table of requests
with the status, type and cache header each must get.
   nginx_site_test.py BUILD_DIR SCRATCH_DIR"""

import http.client
import json
import shutil
import socket
import ssl
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parent.parent / "service" / "sample"
BUILD = Path(sys.argv[1]).resolve()
SCRATCH = Path(sys.argv[2]).resolve()
SHORT = "public, max-age=300"
FOREVER = "public, max-age=31536000, immutable"
QUERY = "vers=1.0.1&build=1&devkey="

CASES = [
    # name, path, status, content type, cache header
    ("the catalogue", f"/dravin/main.php?{QUERY}", 200, "application/json", SHORT),
    ("the manifest", f"/dravin/ota.php?{QUERY}", 200, "application/json", SHORT),
    ("a record", f"/dravin/info.php?{QUERY}&id=com.example.chess", 200, "application/json", SHORT),
    ("a number id", f"/dravin/info.php?{QUERY}&id=7", 404, None, None),
    ("an id without a record", f"/dravin/info.php?{QUERY}&id=com.example.none", 404, None, None),
    ("no id", f"/dravin/info.php?{QUERY}", 404, None, None),
    ("an encoded slash", f"/dravin/info.php?{QUERY}&id=..%2Fmain", 404, None, None),
    ("a semicolon", f"/dravin/info.php?{QUERY}&id=1%3B2", 404, None, None),
    ("a leading dot", f"/dravin/info.php?{QUERY}&id=.hidden", 404, None, None),
    ("a release", "/dravin/releases/DravinSetup-1.0.2", 200, "application/octet-stream", FOREVER),
    ("a missing release", "/dravin/releases/DravinSetup-0.9", 404, None, None),
    ("the site's own file name", "/dravin/info/com.example.chess.json", 404, None, None),
    ("a file at the root", "/main.php", 404, None, None),
    ("the folder", "/dravin/", 404, None, None),
    ("a path below an endpoint", "/dravin/main.php/x", 404, None, None),
    ("another endpoint", "/dravin/admin.php", 404, None, None),
]


def main():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    source = SCRATCH / "source"
    shutil.copytree(SAMPLE, source)
    # The release is published too; its signature is dravin-release's.
    (source / "releases").mkdir()
    release = source / "releases" / "DravinSetup-1.0.2"
    release.write_bytes(b"#!/bin/sh\n")
    key = SCRATCH / "vendor.key"
    subprocess.run([BUILD / "dravin-release", "keygen", key], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([BUILD / "dravin-release", "sign", "--key", key, "--version", "1.0.2", release], check=True)
    subprocess.run([BUILD / "dravin-vendor", "build", source, SCRATCH / "site"], check=True, stdout=subprocess.DEVNULL)

    server = subprocess.Popen([sys.executable, HERE.parent / "fakes" / "nginx_vendor_site.py", SCRATCH / "site",
                               SCRATCH / "nginx"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    failures = []
    try:
        line = server.stdout.readline()
        if not line:
            sys.exit("nginx did not start:\n" + (SCRATCH / "nginx" / "error.log").read_text(errors="replace"))
        ready = json.loads(line)
        port = int(ready["origin"].rsplit(":", 1)[1])
        context = ssl.create_default_context(cafile=ready["ca"])
        for name, path, status, content_type, cache in CASES:
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
            connection.request("GET", path)
            reply = connection.getresponse()
            body = reply.read()
            got = (reply.status, reply.getheader("Content-Type") if status == 200 else None,
                   reply.getheader("Cache-Control") if status == 200 else None)
            if got != (status, content_type, cache):
                failures.append(f"{name}: {path} answered {got}, not {(status, content_type, cache)}")
            elif status == 200 and content_type == "application/json":
                json.loads(body)  # the file as the vendor wrote it
            connection.close()

        # TLS only: the same port refuses plain HTTP.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as plain:
            plain.sendall(b"GET /dravin/main.php HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            first = plain.recv(200).split(b"\r\n", 1)[0]
        if b" 200 " in first or not first.startswith(b"HTTP/1.1 400"):
            failures.append(f"plain HTTP was answered {first!r}")
    finally:
        server.stdin.close()
        server.wait(20)
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        sys.exit(1)
    print(f"all {len(CASES) + 1} requests answered as the configuration says")


if __name__ == "__main__":
    main()
