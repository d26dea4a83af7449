"""Debian's ProFTPD for the FTPS tests, in the foreground on 127.0.0.1 (as root).

Usage: proftpd_server.py --dir DIR --certfile PEM --keyfile KEY [--implicit]

Writes its configuration into DIR (which must not be group- or world-writable:
ProFTPD opens its logs and scoreboard there) and serves FTP with TLS required
for the login and every data connection: explicit (AUTH TLS) by default,
implicit with --implicit. mod_tls keeps its default rules, so a data
connection that does not reuse the control connection's TLS session is
refused. Users log in with their system password and are chrooted to their
home. Every command is written to DIR/commands.log as "<command line> <reply
code>" (PASS hidden by ProFTPD), mod_tls's own account to DIR/tls.log.
Prints "port=N" and "READY" on stdout once it accepts connections; ProFTPD
ends with this process.
"""

import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time


def free_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--certfile", required=True)
    parser.add_argument("--keyfile", required=True)
    parser.add_argument("--implicit", action="store_true")
    args = parser.parse_args()

    port = free_port()
    passive = free_port()
    d = args.dir.rstrip("/")
    config = os.path.join(d, "proftpd.conf")
    with open(config, "w") as out:
        out.write(
            "ServerType standalone\n"
            "ServerName \"Brindlequill test\"\n"
            "DefaultAddress 127.0.0.1\n"
            "SocketBindTight on\n"
            "UseIPv6 off\n"
            "Port %d\n"
            "PassivePorts %d %d\n"
            "User nobody\n"
            "Group nogroup\n"
            "DefaultRoot ~\n"
            "RequireValidShell off\n"
            "AuthPAM off\n"
            "AuthOrder mod_auth_unix.c\n"
            "DelayEngine off\n"
            "UseReverseDNS off\n"
            "WtmpLog off\n"
            "AllowOverwrite on\n"
            "TransferLog none\n"
            "ScoreboardFile %s/scoreboard\n"
            "PidFile %s/proftpd.pid\n"
            "SystemLog %s/system.log\n"
            "LogFormat commands \"%%r %%s\"\n"
            "ExtendedLog %s/commands.log ALL commands\n"
            "ModulePath /usr/lib/proftpd\n"
            "LoadModule mod_tls.c\n"
            "TLSEngine on\n"
            "TLSRequired on\n"
            "TLSProtocol TLSv1.2 TLSv1.3\n"
            "TLSECCertificateFile %s\n"
            "TLSECCertificateKeyFile %s\n"
            "TLSLog %s/tls.log\n"
            "%s"
            % (port, passive, passive + 15, d, d, d, d, args.certfile, args.keyfile, d,
               "TLSOptions UseImplicitSSL\n" if args.implicit else ""))
    child = subprocess.Popen(["/usr/sbin/proftpd", "-n", "-q", "-c", config],
                             preexec_fn=die_with_parent)
    signal.signal(signal.SIGTERM, lambda *_: (child.terminate(), sys.exit(0)))
    deadline = time.time() + 15
    while time.time() < deadline:
        if child.poll() is not None:
            sys.exit("proftpd ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    sys.stdout.write("port=%d\nREADY\n" % port)
    sys.stdout.flush()
    child.wait()


if __name__ == "__main__":
    main()
