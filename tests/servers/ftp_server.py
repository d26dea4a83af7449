"""FTP server for the tests, on 127.0.0.1 with a free port.

Usage: ftp_server.py --home DIR [--user NAME --password PW]
                     [--readonly-user NAME --readonly-password PW]
                     [--stall-after BYTES] [--drop-upload-after BYTES]
                     [--drop-download-after BYTES]
                     [--trickle BYTES_PER_SECOND] [--refuse-rename]
                     [--delay-cwd SECONDS --cwd-marker PATH]
                     [--delay-replies MILLISECONDS] [--delay-login MILLISECONDS]
                     [--delay-quit MILLISECONDS] [--no-mlsd] [--no-mlsd-times] [--silent]
                     [--session-log PATH] [--command-log PATH] [--hostile-listings]
                     [--dash-a name|refuse] [--cut-mlsd N]
                     [--stat-listing ls|garbled] [--stat-cut N] [--mlsd-cdir]
                     [--tls explicit|implicit --certfile PEM --keyfile PEM]
                     [--max-connections N] [--passive-ports FIRST-LAST]
                     [--fingerprints honest|hash-only|sha256-only|garbage|refuse-opts|silent|huge] [--claim-fingerprints-of DIR]
                     [--refuse-data-connection N] [--abort-download-after BYTES]

--stall-after: every file read or written through a transfer freezes the
whole server after that many bytes (a server that stops answering).
--drop-upload-after: the first upload that reaches that many bytes closes its
data and control connections (a server that dies mid-store); later uploads
go through.
--drop-download-after: the first download that reaches that many bytes has
its connections cut without a word (over TLS: no close_notify).
--trickle: files are sent that many bytes per second.
--refuse-rename: RNFR and RNTO are refused ("550 Not enough privileges.").
--delay-cwd: every CWD is answered only after that many seconds, during which
the whole server waits; the marker file is created when such a CWD arrives.
--delay-replies: every reply goes out that many milliseconds late, without
holding up other connections (a server far away; each command costs a round trip).
--delay-login, --delay-quit: PASS, or QUIT, is taken up only that many
milliseconds after it came, without holding up other connections (a server
whose log-ins are slow; one that is slow to say goodbye).
--session-log: a line "open" or "close" is added to the file as each control
connection starts and ends (how many connections a client holds at once).
--command-log: each command received is added to the file as one line (the
argument of PASS is left out).
--no-mlsd: MLSD and MLST are unknown commands (a server that lists with LIST only).
--no-mlsd-times: MLSD and MLST give no "modify" fact (a server that keeps no times).
--silent: accept TCP connections but never send a byte (no FTP at all).
--readonly-dir: a folder below the home where the user may only read.
--dash-a: "LIST -a" is not understood: "name" takes "-a" for a name that
matches nothing and sends an empty listing with 226; "refuse" answers 501.
--stat-listing: "STAT -a PATH" answers on the control connection: "ls" with
the lines of LIST -a ("." and ".." among them), "garbled" with lines that are
no listing; pyftpdlib itself refuses "-a". --stat-cut: only the first N lines
of such a reply, without a word.
--mlsd-cdir: MLSD lists the folder's own entry (type=cdir) too.
--cut-mlsd: MLSD gives at most N entries of a folder and then owns up to it
as Pure-FTPd does ("226 Output truncated to N matches"); LIST stays whole.
--hostile-listings: a folder holding a file .hostile-listing.json lists, after
its real entries (that file left out), the raw lines the file gives: {"mlsd":
[...], "list": [...]} (strings, each sent as one line ending in CR LF;
"\\udcXX" stands for the byte XX) and, with "generate": N, N more plain files
page-<i>.html that do not exist (a server that lies, or a vast listing).
--passive-ports: data connections use these ports only (a relay in front
can then carry them).
--max-connections: a control connection past N at once from one address is
answered "421 Too many connections from the same IP address." and closed (as
shared hosts do); with --session-log, each such connection adds a line "refused".
--fingerprints: FEAT offers "HASH MD5;SHA-256*" (OPTS HASH MD5 selects MD5)
and XMD5, answered with the file's real fingerprint ("honest"), with a reply
that is no fingerprint ("garbage"), or with OPTS HASH refused and no XMD5
("refuse-opts"); "hash-only" offers HASH alone, answered honestly, and
"sha256-only" HASH with SHA-256 alone; "silent" offers both and never
answers them, "huge" answers them with one line of 2 MiB.
--claim-fingerprints-of: a server that lies: XMD5 and HASH answer with the
fingerprint of the file at the same path below DIR (the masters) while
serving other bytes (implies --fingerprints honest for files not in DIR).
--refuse-data-connection: the Nth data command the server receives (RETR,
STOR, LIST, MLSD ...), counted over all its connections, is answered "425
Unable to identify the local data socket" once, its data connection dropped
(as Pure-FTPd does when a passive port is taken for a moment).
--abort-download-after: the first download that reaches that many bytes
fails to read its file: the data connection is dropped and the reply is "426
Input/output error; transfer aborted." (the control connection stays).
--tls explicit: AUTH TLS is required before the login and PROT P before every
data connection. --tls implicit: TLS from the first byte, as on port 990.
Prints "port=N" and "READY" on stdout once it listens.
"""

import argparse
import itertools
import json
import logging
import os
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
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


class DroppingFile:
    """A file being stored whose connection is cut once `limit` bytes came."""

    dropped = False

    def __init__(self, inner, limit, handler):
        self._inner = inner
        self._left = limit
        self._handler = handler

    def write(self, data):
        if DroppingFile.dropped or self._left > len(data):
            self._left -= len(data)
            return self._inner.write(data)
        DroppingFile.dropped = True
        written = self._inner.write(data[: self._left])
        self._inner.flush()
        handler = self._handler
        if handler.data_channel is not None:
            handler.data_channel.close()
        handler.close()
        return written

    def __getattr__(self, name):
        return getattr(self._inner, name)


def dropping_fs(limit):
    class DroppingFS(AbstractedFS):
        def open(self, filename, mode):
            inner = AbstractedFS.open(self, filename, mode)
            if "w" not in mode and "a" not in mode:
                return inner
            return DroppingFile(inner, limit, self.cmd_channel)

    return DroppingFS


class CuttingFile:
    """A file being sent whose connections are cut once `limit` bytes went:
    the sockets close without a word, no TLS close_notify, no reply. Once only."""

    cut = False

    def __init__(self, inner, limit, handler):
        self._inner = inner
        self._left = limit
        self._handler = handler

    def read(self, size=-1):
        if CuttingFile.cut or self._left > 0:
            data = self._inner.read(size)
            self._left -= len(data)
            return data
        CuttingFile.cut = True
        handler = self._handler
        for channel in (handler.data_channel, handler):
            if channel is not None and channel.socket is not None:
                # Beneath TLS: the raw descriptor, so no close_notify goes out.
                try:
                    raw = socket.socket(fileno=os.dup(channel.socket.fileno()))
                    raw.shutdown(socket.SHUT_RDWR)
                    raw.close()
                except OSError:
                    pass
        handler.close()
        return b""

    def __getattr__(self, name):
        return getattr(self._inner, name)


def cutting_fs(limit):
    class CuttingFS(AbstractedFS):
        def open(self, filename, mode):
            inner = AbstractedFS.open(self, filename, mode)
            if "r" not in mode:
                return inner
            return CuttingFile(inner, limit, self.cmd_channel)

    return CuttingFS


class AbortingFile:
    """A file being sent that fails to read once `limit` bytes went: the
    server drops the data connection and answers 426, its control connection
    kept. Once only."""

    aborted = False

    def __init__(self, inner, limit):
        self._inner = inner
        self._left = limit

    def read(self, size=-1):
        if AbortingFile.aborted or self._left > 0:
            data = self._inner.read(size if self._left <= 0 or size < 0 else min(size, self._left))
            self._left -= len(data)
            return data
        AbortingFile.aborted = True
        raise OSError(5, "Input/output error")

    def __getattr__(self, name):
        return getattr(self._inner, name)


def aborting_fs(limit):
    class AbortingFS(AbstractedFS):
        def open(self, filename, mode):
            inner = AbstractedFS.open(self, filename, mode)
            return AbortingFile(inner, limit) if "r" in mode else inner
    return AbortingFS


class TricklingFile:
    """A file read out a few bytes per second."""

    def __init__(self, inner, rate):
        self._inner = inner
        self._rate = rate

    def read(self, size=-1):
        time.sleep(1.0)
        return self._inner.read(self._rate)

    def __getattr__(self, name):
        return getattr(self._inner, name)


def trickling_fs(rate):
    class TricklingFS(AbstractedFS):
        def open(self, filename, mode):
            inner = AbstractedFS.open(self, filename, mode)
            return TricklingFile(inner, rate) if "r" in mode else inner

    return TricklingFS


def delaying_handler(base, seconds, marker):
    class DelayingHandler(base):
        def ftp_CWD(self, path):
            if marker:
                open(marker, "w").close()
            time.sleep(seconds)
            return base.ftp_CWD(self, path)

    return DelayingHandler


def tls_handler(mode, certfile, keyfile):
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    from OpenSSL import SSL

    class HandshakeFirstDtpHandler(TLS_DTPHandler):
        # libcurl shakes hands on a data connection before it sends RETR or
        # STOR; pyftpdlib would close a data channel that is read that early.
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            if not self.receive and not self._initialized:
                return False
            return super().readable()

    class ExplicitTlsHandler(TLS_FTPHandler):
        tls_control_required = True
        tls_data_required = True
        # pyftpdlib's data connections break under TLS 1.3 session tickets.
        ssl_options = TLS_FTPHandler.ssl_options | SSL.OP_NO_TLSv1_3
        dtp_handler = HandshakeFirstDtpHandler

    ExplicitTlsHandler.certfile = certfile
    ExplicitTlsHandler.keyfile = keyfile
    if mode == "explicit":
        return ExplicitTlsHandler

    class ImplicitTlsHandler(ExplicitTlsHandler):
        def __init__(self, conn, server, ioloop=None):
            super().__init__(conn, server, ioloop)
            if self.connected:
                self.secure_connection(self.ssl_context)

    return ImplicitTlsHandler


def delaying_replies(base, milliseconds):
    class DelayingReplies(base):
        def respond(self, resp, logfun=logging.debug):
            def later():
                if self.connected and not self.closing:
                    base.respond(self, resp, logfun)

            self.ioloop.call_later(milliseconds / 1000.0, later)

    return DelayingReplies


def delaying_login(base, milliseconds):
    class DelayingLogin(base):
        def ftp_PASS(self, line):
            def later():
                if self.connected and not self.closing:
                    base.ftp_PASS(self, line)

            self.ioloop.call_later(milliseconds / 1000.0, later)

    return DelayingLogin


def delaying_quit(base, milliseconds):
    class DelayingQuit(base):
        def ftp_QUIT(self, line):
            # Answered from a thread of its own, straight on the socket: a
            # timed call of the server's loop that closes a connection can
            # leave the other timed calls waiting.
            sock = self.socket

            def later():
                time.sleep(milliseconds / 1000.0)
                try:
                    sock.send(b"221 Goodbye.\r\n")
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

            threading.Thread(target=later, daemon=True).start()

    return DelayingQuit


def logging_sessions(base, path):
    class LoggingSessions(base):
        def _note(self, word):
            with open(path, "a") as log:
                log.write(word + "\n")

        def on_connect(self):
            self._opened = True
            self._note("open")
            base.on_connect(self)

        def close(self):
            # Noted as it closes: pyftpdlib calls on_disconnect only from a
            # later timed call of its loop, which does not always come.
            if getattr(self, "_opened", False) and not self._closed:
                self._note("close")
            base.close(self)

        def handle_max_cons_per_ip(self):
            self._note("refused")
            base.handle_max_cons_per_ip(self)

    return LoggingSessions


def logging_commands(base, path):
    class LoggingCommands(base):
        def pre_process_command(self, line, cmd, arg):
            with open(path, "a") as log:
                log.write((cmd if cmd == "PASS" else line) + "\n")
            base.pre_process_command(self, line, cmd, arg)

    return LoggingCommands


def without_mlsd_times(base):
    class NoTimes(base):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self._current_facts = [f for f in self._current_facts if f != "modify"]
            self._available_facts = [f for f in self._available_facts if f != "modify"]

    return NoTimes


def without_mlsd(base):
    class ListOnly(base):
        proto_cmds = {
            name: info for name, info in base.proto_cmds.items() if name not in ("MLSD", "MLST")
        }

    return ListOnly


def misreading_dash_a(base, mode):
    class DashA(base):
        def pre_process_command(self, line, cmd, arg):
            if cmd != "LIST" or not arg.startswith("-"):
                return base.pre_process_command(self, line, cmd, arg)
            if mode == "refuse":
                self.respond("501 Invalid option.")
            else:
                self.push_dtp_data(b"", cmd="LIST")

    return DashA


def status_listing(base, mode, most):
    """STAT -a <path> answered with the lines of LIST -a on the control
    connection, "." and ".." among them (as vsftpd, ProFTPD and Pure-FTPd do);
    a file's own line for a file, nothing for a missing path. "garbled"
    answers with lines that are no listing; most keeps only the first lines
    (a listing cut short without a word)."""

    class StatusListing(base):
        def pre_process_command(self, line, cmd, arg):
            if cmd != "STAT" or not arg.startswith("-a "):
                return base.pre_process_command(self, line, cmd, arg)
            if mode == "garbled":
                self.respond("213-Status follows:\r\nno listing at all\r\n213 End of status")
                return
            path = self.fs.ftp2fs(arg[3:])
            lines = []
            if self.fs.validpath(path) and self.fs.isdir(path):
                names = [".", ".."] + sorted(self.fs.listdir(path))
                lines = list(self.fs.format_list(path, names))
            elif self.fs.validpath(path) and self.fs.lexists(path):
                lines = list(self.fs.format_list(os.path.dirname(path), [os.path.basename(path)]))
            if most:
                lines = lines[:most]
            body = b"".join(l if isinstance(l, bytes) else l.encode("utf-8") for l in lines)
            data = b"213-Status follows:\r\n" + body + b"213 End of status\r\n"
            super(FTPHandler, self).push(data)

    return StatusListing


def mlsd_with_cdir(base):
    """MLSD lists the folder's own entry first (type=cdir), as ProFTPD and
    Pure-FTPd do."""

    class WithCdir(base):
        def ftp_MLSD(self, path):
            if not self.fs.isdir(path):
                self.respond("501 No such directory.")
                return
            listing = self.run_as_current_user(self.fs.listdir, path)
            perms = self.authorizer.get_perms(self.username)
            own = [b"type=cdir;perm=el; .\r\n"]
            rest = self.fs.format_mlsx(path, listing, perms, self._current_facts)
            producer = BufferedIteratorProducer(itertools.chain(own, rest))
            self.push_dtp_data(producer, isproducer=True, cmd="MLSD")
            return path

    return WithCdir


def cutting_mlsd(base, most):
    class CutMlsd(base):
        _cut = False

        def ftp_MLSD(self, path):
            if not self.fs.isdir(path):
                self.respond("501 No such directory.")
                return
            listing = sorted(self.fs.listdir(path))
            self._cut = len(listing) > most
            perms = self.authorizer.get_perms(self.username)
            iterator = self.fs.format_mlsx(path, listing[:most], perms, self._current_facts)
            self.push_dtp_data(BufferedIteratorProducer(iterator), isproducer=True, cmd="MLSD")
            return path

        def respond(self, resp, logfun=logging.debug):
            if self._cut and resp.startswith("226"):
                self._cut = False
                resp = "226 Output truncated to %d matches" % most
            return base.respond(self, resp, logfun)

    return CutMlsd


HOSTILE_FILE = ".hostile-listing.json"


def hostile_fs(base):
    def extra_lines(basedir, form):
        path = os.path.join(basedir, HOSTILE_FILE)
        if not os.path.isfile(path):
            return
        with open(path, encoding="utf-8") as extra_file:
            extra = json.load(extra_file)
        for line in extra.get(form, []):
            yield line.encode("utf-8", "surrogateescape") + b"\r\n"
        # In batches: a million single lines would crawl through the producer.
        batch = []
        for i in range(extra.get("generate", 0)):
            name = "page-%d.html" % i
            if form == "mlsd":
                batch.append("type=file;size=%d;modify=20240101120000;perm=r; %s\r\n" % (i, name))
            else:
                batch.append("-rw-r--r--   1 owner    group    %8d Jan  1 12:00 %s\r\n" % (i, name))
            if len(batch) == 1000:
                yield "".join(batch).encode()
                batch = []
        if batch:
            yield "".join(batch).encode()

    class HostileFS(base):
        def format_list(self, basedir, listing, ignore_err=True):
            listing = [name for name in listing if name != HOSTILE_FILE]
            yield from base.format_list(self, basedir, listing, ignore_err)
            yield from extra_lines(basedir, "list")

        def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
            listing = [name for name in listing if name != HOSTILE_FILE]
            yield from base.format_mlsx(self, basedir, listing, perms, facts, ignore_err)
            yield from extra_lines(basedir, "mlsd")

    return HostileFS


def refusing_data(base, nth):
    """Answers the nth data command of the server's life (RETR, STOR, LIST,
    MLSD ...) with 425 once, dropping its data connection, as a server does
    whose passive port is taken for a moment."""
    class RefusingData(base):
        data_commands = 0

        def pre_process_command(self, line, cmd, arg):
            if cmd in ("RETR", "STOR", "APPE", "LIST", "NLST", "MLSD"):
                RefusingData.data_commands += 1
                if RefusingData.data_commands == nth:
                    if self._dtp_acceptor is not None:
                        self._dtp_acceptor.close()
                        self._dtp_acceptor = None
                    if self.data_channel is not None:
                        self.data_channel.close()
                    self.respond("425 Unable to identify the local data socket: "
                                 "Address already in use")
                    return
            return super().pre_process_command(line, cmd, arg)
    return RefusingData


def file_digest(path, algorithm):
    import hashlib
    digest = hashlib.new(algorithm)
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(65536), b""):
            digest.update(block)
    return digest.hexdigest()


def fingerprinting(base, mode, claim_root):
    class Fingerprinting(base):
        proto_cmds = dict(base.proto_cmds)
        offers_xmd5 = mode not in ("refuse-opts", "hash-only", "sha256-only")
        if offers_xmd5:
            proto_cmds["XMD5"] = dict(perm="r", auth=True, arg=True,
                                      help="Syntax: XMD5 <SP> file-name (MD5 of the file).")
        proto_cmds["HASH"] = dict(perm="r", auth=True, arg=True,
                                  help="Syntax: HASH <SP> file-name (fingerprint of the file).")

        def __init__(self, *args, **kwargs):
            base.__init__(self, *args, **kwargs)
            self._hash_algorithm = "sha256"
            self._extra_feats = list(self._extra_feats) + (
                ["HASH SHA-256*" if mode == "sha256-only" else "HASH SHA-256*;MD5"]
                + (["XMD5"] if self.offers_xmd5 else []))

        def _claimed(self, path, algorithm):
            if mode == "garbage":
                return "not-a-fingerprint"
            if claim_root:
                relative = os.path.relpath(path, self.fs.root)
                claimed = os.path.join(claim_root, relative)
                if os.path.isfile(claimed):
                    return file_digest(claimed, algorithm)
            return file_digest(path, algorithm)

        def ftp_OPTS(self, line):
            words = line.split()
            if words and words[0].upper() == "HASH":
                if mode == "refuse-opts":
                    self.respond("501 Unsupported option.")
                elif len(words) == 2 and words[1].upper() in (
                        ("SHA-256",) if mode == "sha256-only" else ("MD5", "SHA-256")):
                    self._hash_algorithm = "md5" if words[1].upper() == "MD5" else "sha256"
                    self.respond("200 " + words[1].upper())
                else:
                    self.respond("501 Unknown algorithm.")
                return
            return base.ftp_OPTS(self, line)

        def ftp_XMD5(self, path):
            if mode == "silent":
                return
            if mode == "huge":
                self.respond("250 " + "A" * (2 * 1024 * 1024))
                return
            if not os.path.isfile(path):
                self.respond("550 No such file.")
                return
            self.respond("250 " + self._claimed(path, "md5").upper())

        def ftp_HASH(self, path):
            if mode in ("silent", "huge"):
                return self.ftp_XMD5(path)
            if not os.path.isfile(path):
                self.respond("550 No such file.")
                return
            name = "MD5" if self._hash_algorithm == "md5" else "SHA-256"
            size = os.path.getsize(path)
            self.respond("213 %s 0-%d %s %s" % (name, size, self._claimed(path, self._hash_algorithm),
                                                 self.fs.fs2ftp(path)))

    return Fingerprinting


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=False)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--readonly-user")
    parser.add_argument("--readonly-password")
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--drop-upload-after", type=int)
    parser.add_argument("--drop-download-after", type=int)
    parser.add_argument("--trickle", type=int)
    parser.add_argument("--refuse-rename", action="store_true")
    parser.add_argument("--delay-cwd", type=float)
    parser.add_argument("--cwd-marker")
    parser.add_argument("--delay-replies", type=float)
    parser.add_argument("--delay-login", type=float)
    parser.add_argument("--delay-quit", type=float)
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--no-mlsd-times", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--session-log")
    parser.add_argument("--command-log")
    parser.add_argument("--readonly-dir")
    parser.add_argument("--hostile-listings", action="store_true")
    parser.add_argument("--dash-a", choices=["name", "refuse"])
    parser.add_argument("--cut-mlsd", type=int)
    parser.add_argument("--stat-listing", choices=["ls", "garbled"])
    parser.add_argument("--stat-cut", type=int)
    parser.add_argument("--mlsd-cdir", action="store_true")
    parser.add_argument("--tls", choices=["explicit", "implicit"])
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--max-connections", type=int)
    parser.add_argument("--passive-ports")
    parser.add_argument("--fingerprints", choices=["honest", "hash-only", "sha256-only", "garbage", "refuse-opts",
                                                       "silent", "huge"])
    parser.add_argument("--claim-fingerprints-of")
    parser.add_argument("--refuse-data-connection", type=int)
    parser.add_argument("--abort-download-after", type=int)
    args = parser.parse_args()

    if args.silent:
        run_silent()
        return

    authorizer = DummyAuthorizer()
    if args.user:
        # "f" is the right to rename.
        perm = "elradmwMT" if args.refuse_rename else "elradfmwMT"
        authorizer.add_user(args.user, args.password, args.home, perm=perm)
        if args.readonly_dir:
            authorizer.override_perm(args.user, args.readonly_dir, "elr", recursive=True)
    if args.readonly_user:
        authorizer.add_user(args.readonly_user, args.readonly_password, args.home, perm="elr")

    handler = tls_handler(args.tls, args.certfile, args.keyfile) if args.tls else FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0
    if args.stall_after is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = stalling_fs(args.stall_after)
    if args.drop_upload_after is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = dropping_fs(args.drop_upload_after)
    if args.drop_download_after is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = cutting_fs(args.drop_download_after)
    if args.abort_download_after is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = aborting_fs(args.abort_download_after)
    if args.trickle is not None:
        handler.use_sendfile = False
        handler.abstracted_fs = trickling_fs(args.trickle)
    if args.hostile_listings:
        handler.abstracted_fs = hostile_fs(handler.abstracted_fs)
    if args.delay_cwd is not None:
        handler = delaying_handler(handler, args.delay_cwd, args.cwd_marker)

    if args.no_mlsd:
        handler = without_mlsd(handler)
    if args.no_mlsd_times:
        handler = without_mlsd_times(handler)
    if args.dash_a:
        handler = misreading_dash_a(handler, args.dash_a)
    if args.cut_mlsd:
        handler = cutting_mlsd(handler, args.cut_mlsd)
    if args.mlsd_cdir:
        handler = mlsd_with_cdir(handler)
    if args.stat_listing:
        handler = status_listing(handler, args.stat_listing, args.stat_cut)
    if args.fingerprints or args.claim_fingerprints_of:
        handler = fingerprinting(handler, args.fingerprints or "honest", args.claim_fingerprints_of)
    if args.refuse_data_connection:
        handler = refusing_data(handler, args.refuse_data_connection)
    if args.delay_replies is not None:
        handler = delaying_replies(handler, args.delay_replies)
    if args.delay_login is not None:
        handler = delaying_login(handler, args.delay_login)
    if args.delay_quit is not None:
        handler = delaying_quit(handler, args.delay_quit)
    if args.session_log:
        handler = logging_sessions(handler, args.session_log)
    if args.command_log:
        handler = logging_commands(handler, args.command_log)

    if args.passive_ports:
        first, last = (int(p) for p in args.passive_ports.split("-"))
        handler.passive_ports = range(first, last + 1)
    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), handler)
    if args.max_connections:
        server.max_cons_per_ip = args.max_connections
    announce(server.socket.getsockname()[1])
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
