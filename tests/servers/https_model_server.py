#!/usr/bin/env python3
"""A local HTTPS model server for the download tests.

    https_model_server.py DIR

Makes a certificate authority and a server certificate for 127.0.0.1 in DIR
(DIR/ca.pem is the file to trust), listens on 127.0.0.1 at a free port and
prints "ready PORT". Each request for a model names its behaviour in the
first path segment, so a test picks it through the base URL:

    https://127.0.0.1:PORT/<options>/resolve/main/<file>?download=true

<options> is a comma-separated list of
    bytes=N       the body's length (its byte at offset i is i % 251)
    length=TEXT   the Content-Length header as sent ("none" leaves it out;
                  the body then ends when the connection closes)
    chunked       send the body in chunked transfer coding, without a
                  Content-Length
    endless       a body that does not end: sent until the client leaves
                  (or, so that a client which never stops cannot fill the
                  test machine's disk, until 1 GiB has gone out, more than
                  twice the largest model)
    cut=M         send only M bytes of the body, then close the connection
    stall=M       send M bytes, then send nothing more until the client leaves
    until=NAME    with stall: once the file DIR/NAME exists, send the rest
                  (up to cut) instead of waiting for the client to leave
    status=S      answer with status S and a short text body
    redirects=K   answer 302 to the same request with redirects=K-1
Every request's path is appended to DIR/requests.log.
"""
import http.server
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

PATTERN_PERIOD = 251
BLOCK = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 4096))
STALL_SECONDS = 300
ENDLESS_GUARD_BYTES = 1 << 30


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key")
    run("req", "-x509", "-new", "-key", "ca.key", "-sha256", "-days", "2",
        "-subj", "/CN=Quibbet Test CA", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "server.key")
    run("req", "-new", "-key", "server.key", "-subj", "/CN=127.0.0.1", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-sha256", "-days", "2", "-extfile", "server.ext",
        "-out", "server.pem")


def parse_options(segment):
    options = {}
    if segment in ("", "-"):
        return options
    for item in segment.split(","):
        key, _, value = item.partition("=")
        options[key] = value
    return options


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_folder = "."
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.log_lock, open(os.path.join(self.log_folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path, _, query = self.path.partition("?")
        parts = path.split("/")
        if len(parts) != 5 or parts[2:4] != ["resolve", "main"]:
            return self.answer_text(404, "no such file")
        options = parse_options(parts[1])
        if "redirects" in options and int(options["redirects"]) > 0:
            options["redirects"] = str(int(options["redirects"]) - 1)
            segment = ",".join(f"{k}={v}" for k, v in options.items())
            self.send_response(302)
            self.send_header("Location", f"/{segment}/resolve/main/{parts[4]}?{query}")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if "status" in options:
            return self.answer_text(int(options["status"]), "not served")
        self.answer_body(options)

    def answer_text(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def answer_body(self, options):
        size = int(options.get("bytes", "0"))
        length = options.get("length", str(size))
        self.chunked = "chunked" in options
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if self.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length != "none":
            self.send_header("Content-Length", length)
        self.send_header("Connection", "close")
        self.end_headers()
        if "endless" in options:
            self.close_connection = True
            self.send_until_client_leaves()
            return
        limit = size
        if "cut" in options:
            limit = min(limit, int(options["cut"]))
        self.close_connection = True
        if "stall" not in options:
            self.send_pattern(0, limit)
            self.end_chunks()
            return
        held = min(limit, int(options["stall"]))
        self.send_pattern(0, held)
        if "until" not in options:
            self.wait_for_client_to_leave()
            return
        if self.wait_for_file(options["until"]):
            self.send_pattern(held, limit)
        self.end_chunks()

    def send_pattern(self, start, end):
        # The pattern repeats every 251 bytes and BLOCK holds whole periods,
        # so a slice that starts at the offset's phase goes on from there.
        sent = start
        view = memoryview(BLOCK)
        while sent < end:
            phase = sent % PATTERN_PERIOD
            n = min(len(BLOCK) - phase, end - sent)
            self.write_piece(view[phase:phase + n])
            sent += n
        self.wfile.flush()

    def write_piece(self, piece):
        if self.chunked:
            self.wfile.write(b"%x\r\n" % len(piece))
            self.wfile.write(piece)
            self.wfile.write(b"\r\n")
        else:
            self.wfile.write(piece)

    def end_chunks(self):
        if self.chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def send_until_client_leaves(self):
        try:
            self.send_pattern(0, ENDLESS_GUARD_BYTES)
            self.end_chunks()
        except (OSError, ssl.SSLError):
            pass

    def wait_for_file(self, name):
        path = os.path.join(self.log_folder, name)
        deadline = time.monotonic() + STALL_SECONDS
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return True
            time.sleep(0.02)
        return False

    def wait_for_client_to_leave(self):
        deadline = time.monotonic() + STALL_SECONDS
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 1.0)
            if readable:
                try:
                    if not self.connection.recv(1024):
                        return
                except (OSError, ssl.SSLError):
                    return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        connection, address = self.socket.accept()
        # The handshake runs on the request's own thread, at its first read.
        return self.context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # clients that leave early are part of the tests


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    Handler.log_folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = Server(context)
    print(f"ready {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
