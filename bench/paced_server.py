#!/usr/bin/env python3
"""paced_server.py ROOT PORT RATE LOG: serves the files under ROOT on
127.0.0.1:PORT over HTTP GET, each response paced to RATE bytes a second
from its first byte (nginx's limit_rate lets up to a second's worth go at
once), and appends the body bytes of each response, one line each, to LOG.
"""

import http.server
import os
import sys
import time

root, port, rate, log = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
PIECE = 16 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = os.path.join(root, self.path.split("?")[0].lstrip("/"))
        if not os.path.isfile(path):
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.record(len(body))
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent, start = 0, time.monotonic()
        with open(path, "rb") as file:
            while piece := file.read(PIECE):
                # Never ahead of the link: a piece leaves once the time for
                # everything before it has passed.
                wait = start + sent / rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.wfile.write(piece)
                sent += len(piece)
        self.record(sent)

    def record(self, sent):
        with open(log, "a") as out:
            out.write(f"{sent}\n")

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
