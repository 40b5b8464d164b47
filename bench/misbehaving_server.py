#!/usr/bin/env python3
"""misbehaving_server.py ROOT PORT WAY: serves the files under ROOT on
127.0.0.1:PORT over HTTP GET, misbehaving the way WAY says:
  silent  accepts every connection, reads the request and never answers;
  drip    answers every request one byte a second, headers included;
  stall   serves VERSION.txt and signatures whole; of any other file, sends
          the headers and 64 KiB of what was asked for (a Range is honoured)
          and then nothing more, while keeping the connection open.
A missing file is a 404 in every way but silent.
"""

import os
import re
import socketserver
import sys
import threading
import time

root, port, way = sys.argv[1], int(sys.argv[2]), sys.argv[3]
PIECE = 64 * 1024
forever = threading.Event()


def read_request(stream):
    lines = []
    while (line := stream.readline()) not in (b"", b"\r\n", b"\n"):
        lines.append(line.decode("latin-1").strip())
    return lines


def answer(path, headers):
    """status, header lines and body of what a well-behaved server sends."""
    file = os.path.join(root, path.split("?")[0].lstrip("/"))
    if not os.path.isfile(file):
        return "404 Not Found", [], b"not found\n"
    with open(file, "rb") as f:
        data = f.read()
    wanted = next((h for h in headers if h.lower().startswith("range:")), None)
    found = wanted and re.search(r"bytes=(\d+)-", wanted)
    if found and int(found.group(1)) < len(data):
        first = int(found.group(1))
        return ("206 Partial Content",
                [f"Content-Range: bytes {first}-{len(data) - 1}/{len(data)}"], data[first:])
    return "200 OK", [], data


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.serve()
        except ConnectionError:
            pass  # the updater gave up: what it was owed no longer matters

    def serve(self):
        while lines := read_request(self.rfile):
            if way == "silent":
                forever.wait()
            path = lines[0].split(" ")[1]
            status, extra, body = answer(path, lines[1:])
            head = "".join(f"{line}\r\n" for line in
                           [f"HTTP/1.1 {status}", f"Content-Length: {len(body)}", *extra])
            message = (head + "\r\n").encode("latin-1") + body
            if way == "drip":
                for byte in message:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(1)
            elif way == "stall" and status != "404 Not Found" and not (
                    path.endswith("/VERSION.txt") or path.endswith(".minisig")):
                self.wfile.write(message[:len(head) + 2 + PIECE])
                self.wfile.flush()
                forever.wait()
            else:
                self.wfile.write(message)
                self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", port), Handler).serve_forever()
