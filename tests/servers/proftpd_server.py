"""Debian's ProFTPD for the FTPS tests, in the foreground on 127.0.0.1 (as root).

Usage: proftpd_server.py --dir DIR --certfile PEM --keyfile KEY [--implicit]
                         [--plain] [--digest] [--passive-ports FIRST-LAST]
                         [--max-clients-per-host N]

Writes its configuration into DIR (which must not be group- or world-writable:
ProFTPD opens its logs and scoreboard there) and serves FTP with TLS required
for the login and every data connection: explicit (AUTH TLS) by default,
implicit with --implicit. mod_tls keeps its default rules, so a data
connection that does not reuse the control connection's TLS session is
refused. Users log in with their system password and are chrooted to their
home. Every command is written to DIR/commands.log as "<command line> <reply
code>" (PASS hidden by ProFTPD), mod_tls's own account to DIR/tls.log.
--plain: no TLS at all (as the benchmark's plain FTP host). --digest: loads
mod_digest, so FEAT offers HASH, XMD5, XSHA256 ... --passive-ports: data
ports fixed (a relay in front can carry them). --max-clients-per-host: a
login past N at once from one address is refused.
Prints "port=N" and "READY" on stdout once it accepts connections; ProFTPD
ends with this process.
"""

import argparse
import os

from foreground_server import free_port, serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--implicit", action="store_true")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--digest", action="store_true")
    parser.add_argument("--passive-ports")
    parser.add_argument("--max-clients-per-host", type=int)
    args = parser.parse_args()

    port = free_port()
    if args.passive_ports:
        passive, last = (int(p) for p in args.passive_ports.split("-"))
    else:
        passive = free_port()
        last = passive + 15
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
            % (port, passive, last, d, d, d, d))
        if not args.plain:
            out.write(
                "LoadModule mod_tls.c\n"
                "TLSEngine on\n"
                "TLSRequired on\n"
                "TLSProtocol TLSv1.2 TLSv1.3\n"
                "TLSECCertificateFile %s\n"
                "TLSECCertificateKeyFile %s\n"
                "TLSLog %s/tls.log\n"
                "%s"
                % (args.certfile, args.keyfile, d,
                   "TLSOptions UseImplicitSSL\n" if args.implicit else ""))
        if args.digest:
            out.write("LoadModule mod_digest.c\nDigestEngine on\n")
        if args.max_clients_per_host:
            out.write("MaxClientsPerHost %d\n" % args.max_clients_per_host)
    serve(["/usr/sbin/proftpd", "-n", "-q", "-c", config], port, "proftpd")


if __name__ == "__main__":
    main()
