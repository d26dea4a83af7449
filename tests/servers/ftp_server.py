"""FTP server for the tests, on 127.0.0.1 with a free port.

Usage: ftp_server.py --home DIR [--user NAME --password PW]
                     [--readonly-user NAME --readonly-password PW]
                     [--stall-after BYTES] [--silent]

--stall-after: every file read or written through a transfer freezes the
whole server after that many bytes (a server that stops answering).
--silent: accept TCP connections but never send a byte (no FTP at all).
Prints "port=N" and "READY" on stdout once it listens.
"""

import argparse
import logging
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def announce(port):
    sys.stdout.write("port=%d\nREADY\n" % port)
    sys.stdout.flush()


def run_silent():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    announce(listener.getsockname()[1])
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # keep it open, answer nothing


class StallingFile:
    """A file that stops the server dead once `limit` bytes went through."""

    def __init__(self, inner, limit):
        self._inner = inner
        self._left = limit

    def _pass(self, size):
        if self._left <= 0:
            time.sleep(3600)
        self._left -= size

    def read(self, size=-1):
        self._pass(0)
        data = self._inner.read(size)
        self._left -= len(data)
        return data

    def write(self, data):
        self._pass(len(data))
        return self._inner.write(data)

    def __getattr__(self, name):
        return getattr(self._inner, name)


def stalling_fs(limit):
    class StallingFS(AbstractedFS):
        def open(self, filename, mode):
            return StallingFile(AbstractedFS.open(self, filename, mode), limit)

    return StallingFS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=False)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--readonly-user")
    parser.add_argument("--readonly-password")
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    if args.silent:
        run_silent()
        return

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    if args.readonly_user:
        authorizer.add_user(args.readonly_user, args.readonly_password, args.home, perm="elr")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0
    if args.stall_after is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = stalling_fs(args.stall_after)

    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), handler)
    announce(server.socket.getsockname()[1])
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
