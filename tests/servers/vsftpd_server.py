"""Debian's vsftpd for the tests, in the foreground on 127.0.0.1 (as root).

Usage: vsftpd_server.py --dir DIR --program VSFTPD [--hide-file PATTERN]
                        [--deny-file PATTERN] [--passive-ports FIRST-LAST]

Runs the vsftpd unpacked from Debian's package (fetch_packaged_servers.sh)
with Debian's shipped configuration but for what a test needs: it listens on
127.0.0.1 with a free port and its own passive ports, stays in the
foreground, lets local users write (write_enable=YES) and authenticates
them through PAM's "other" service (the system password; no PAM file of its
own is installed). Everything else keeps vsftpd's defaults: no MLSD, LIST
leaves out names beginning with "." unless asked with "LIST -a"
(force_dot_files=NO), times to the minute, no chroot (paths are the system's).
--passive-ports: the data ports (a relay in front can carry them), else 16
free ones. --hide-file / --deny-file: vsftpd's hide_file (left out of every listing,
still served by name) and deny_file (refused by name) patterns, e.g. "{.*}".
The FTP dialogue goes to DIR/vsftpd.log. Prints "port=N" and "READY" on
stdout once it accepts connections; vsftpd ends with this process.
"""

import argparse
import os

from foreground_server import free_port, serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--hide-file")
    parser.add_argument("--deny-file")
    parser.add_argument("--passive-ports")
    args = parser.parse_args()

    port = free_port()
    passive = free_port()
    last = passive + 15
    if args.passive_ports:
        passive, last = (int(p) for p in args.passive_ports.split("-"))
    d = args.dir.rstrip("/")
    empty = os.path.join(d, "empty")  # the unprivileged side's chroot: root's, empty
    os.makedirs(empty, mode=0o755, exist_ok=True)
    config = os.path.join(d, "vsftpd.conf")
    with open(config, "w") as out:
        out.write(
            # Debian's /etc/vsftpd.conf, as shipped.
            "anonymous_enable=NO\n"
            "local_enable=YES\n"
            "dirmessage_enable=YES\n"
            "use_localtime=YES\n"
            "xferlog_enable=YES\n"
            "connect_from_port_20=YES\n"
            "ssl_enable=NO\n"
            # What a test needs.
            "listen=YES\n"
            "listen_ipv6=NO\n"
            "listen_address=127.0.0.1\n"
            "listen_port=%d\n"
            "background=NO\n"
            "write_enable=YES\n"
            "pasv_min_port=%d\n"
            "pasv_max_port=%d\n"
            "secure_chroot_dir=%s\n"
            "pam_service_name=brindlequill-test-vsftpd\n"
            "xferlog_std_format=NO\n"
            "log_ftp_protocol=YES\n"
            "vsftpd_log_file=%s/vsftpd.log\n"
            % (port, passive, last, empty, d))
        if args.hide_file:
            out.write("hide_file=%s\n" % args.hide_file)
        if args.deny_file:
            out.write("deny_file=%s\n" % args.deny_file)
    serve([args.program, config], port, "vsftpd")


if __name__ == "__main__":
    main()
