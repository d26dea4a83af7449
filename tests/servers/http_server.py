"""HTTP test server for the update check, on 127.0.0.1 only.

Prints "port=N" (the HTTP server) and "silent=M" (a socket that accepts
connections and never answers), then "READY". The "/cut-*" paths answer 200
with a Content-Length larger than the body they send, then close. With "--log FILE" it appends one
line per request: path, User-Agent, Cache-Control and Pragma, tab-separated.
With "--requests FILE" it appends every GET and POST as one JSON object per
line: method, path, content_type, title (the Title header, "" without one),
priority (the Priority header) and body (the body as text). "/hook*" and
"/ping*" answer 200 to both; "/broken*" answers 500.
"""
import argparse
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILLER = "".join("; comment line %03d of the release notes\r\n" % i for i in range(40))

BODIES = {
    "/same": "[Release]\r\nVersion=2.2.0.0\r\n",
    "/newer": "[Release]\r\nVersion=2.3.0.0\r\n",
    "/older": "[Release]\r\nVersion=2.1.0.0\r\n",
    "/nokey": "[Release]\r\nRelease=2.3.0.0\r\n",
    "/long": FILLER + "Version=2.3.0.0\r\n",
    "/long-same": FILLER + "Version=2.2.0.0\r\n",
    "/nul": "[Release]\r\n\0Version=2.3.0.0\r\n",
    "/short": "Version=2.2",
    "/linebreak": "Version=2.2.0\r\n",
    "/lowercase": "version=2.3.0.0\r\nVersion=2.2.0.0\r\n",
}

# Bodies that break off: announced 100 bytes longer than sent.
CUT_BODIES = {
    "/cut-before-key": "[Release]\r\nVers",
    "/cut-in-version": "[Release]\r\nVersion=2.2",
    "/cut-after-newer": "[Release]\r\nVersion=2.3.0.0",
    "/cut-after-same": "[Release]\r\nVersion=2.2.0.0",
}

# Per-request delays and bodies for /sequence: the first answer is slow and
# names a newer version, every later one is slower and names the same version.
SEQUENCE = [(1.0, "Version=2.3.0.0"), (1.6, "Version=2.2.0.0")]
sequence_lock = threading.Lock()
sequence_count = 0
log_lock = threading.Lock()
log_path = None
requests_path = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=()):
        data = body.encode("latin-1")
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def record(self, body):
        if requests_path:
            entry = {"method": self.command, "path": self.path,
                     "content_type": self.headers.get("Content-Type", ""),
                     "title": self.headers.get("Title", ""),
                     "priority": self.headers.get("Priority", ""),
                     "body": body.decode("utf-8", "replace")}
            with log_lock, open(requests_path, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        if self.path.startswith("/broken"):
            self.send_body(500, "Internal error\r\n")
        elif self.path.startswith("/hook"):
            self.send_body(200, "ok")
        else:
            self.send_body(404, "Not found\r\n")

    def do_GET(self):
        global sequence_count
        self.record(b"")
        if log_path:
            with log_lock, open(log_path, "a") as log:
                log.write("\t".join([self.path,
                                     self.headers.get("User-Agent", ""),
                                     self.headers.get("Cache-Control", ""),
                                     self.headers.get("Pragma", "")]) + "\n")
        path = self.path
        if path in BODIES:
            self.send_body(200, BODIES[path])
        elif path in CUT_BODIES:
            data = CUT_BODIES[path].encode("latin-1")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data) + 100))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/missing":
            self.send_body(404, "Version=2.3.0.0\r\n")
        elif path == "/broken":
            self.send_body(500, "Version=2.3.0.0\r\n")
        elif path.startswith("/broken"):
            self.send_body(500, "Internal error\r\n")
        elif path.startswith("/ping") or path.startswith("/hook"):
            self.send_body(200, "OK")
        elif path == "/moved":
            self.send_body(301, "Moved\r\n", [("Location", "/newer")])
        elif path.startswith("/slow/"):
            time.sleep(int(path[len("/slow/"):]) / 1000.0)
            self.send_body(200, "Version=2.3.0.0\r\n")
        elif path == "/sequence":
            with sequence_lock:
                index = min(sequence_count, len(SEQUENCE) - 1)
                sequence_count += 1
            delay, body = SEQUENCE[index]
            time.sleep(delay)
            self.send_body(200, body)
        else:
            self.send_body(404, "Not found\r\n")


def hold_silent_connections(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # never read, never answered, never closed


def main():
    global log_path, requests_path
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--requests")
    arguments = parser.parse_args()
    log_path = arguments.log
    requests_path = arguments.requests

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    threading.Thread(target=hold_silent_connections, args=(silent,), daemon=True).start()

    print("port=%d" % server.server_address[1])
    print("silent=%d" % silent.getsockname()[1])
    print("READY")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
