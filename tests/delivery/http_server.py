#!/usr/bin/python3
"""An HTTP server for the webhook tests, on 127.0.0.1.

Prints "port N" once it listens. Each POST becomes post-<n>.json in --folder: the path, the
Content-Type, the User-Agent and the body as text. It answers with --status, or, with --silent,
never answers; with --stall-after N it reads only N bytes of the body, keeps what it got and never
answers; with --hang-up it reads the whole post and closes the connection without an answer. It
stops when its standard input closes or at SIGTERM.
"""
import argparse
import http.server
import json
import os
import socket
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--folder", required=True)
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--silent", action="store_true")
parser.add_argument("--stall-after", type=int, default=-1)
parser.add_argument("--hang-up", action="store_true")
args = parser.parse_args()
lock = threading.Lock()
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        if args.stall_after >= 0:
            length = min(length, args.stall_after)
        body = self.rfile.read(length)
        with lock:
            count += 1
            base = os.path.join(args.folder, "post-%d" % count)
        with open(base + ".json.part", "w") as f:
            json.dump({"path": self.path, "content_type": self.headers.get("Content-Type"),
                       "user_agent": self.headers.get("User-Agent"),
                       "body": body.decode("utf-8", "replace")}, f)
        os.rename(base + ".json.part", base + ".json")
        if args.hang_up:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if args.silent or args.stall_after >= 0:
            time.sleep(3600)
        self.send_response(args.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *arguments):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)


def stop_at_end_of_input():
    sys.stdin.buffer.read()
    server.shutdown()


threading.Thread(target=stop_at_end_of_input, daemon=True).start()
server.serve_forever()
