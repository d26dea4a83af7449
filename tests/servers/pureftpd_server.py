"""Debian's Pure-FTPd for the tests, in the foreground on 127.0.0.1 (as root).

Usage: pureftpd_server.py --dir DIR --program PURE_FTPD --pure-pw PURE_PW
                          --user NAME --password PW --uid N --gid N --home DIR
                          [--limit FILES:DEPTH] [--passive-ports FIRST-LAST]

Runs the Pure-FTPd unpacked from Debian's package (fetch_packaged_servers.sh)
from the command line alone, as its own documentation allows: one virtual
user in a PureDB made in DIR, acting as the system user uid:gid and chrooted
to --home (the remote "/"). Its password is stored as a SHA-512 crypt hash,
which Pure-FTPd checks in a few milliseconds (pure-pw's own default, argon2,
costs seconds of processor per login). Otherwise Pure-FTPd's defaults: MLSD,
names beginning with "." listed only with "LIST -a", every listing cut at
10,000 entries with "226 Output truncated to 10000 matches". --limit: its -L
(the most entries a listing gives, and the depth of a recursive one).
--passive-ports: the data ports (a relay in front can carry them), else 16
free ones.
Prints "port=N" and "READY" on stdout once it accepts connections; Pure-FTPd
ends with this process.
"""

import argparse
import os
import subprocess

from foreground_server import free_port, serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--pure-pw", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--uid", required=True)
    parser.add_argument("--gid", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--limit")
    parser.add_argument("--passive-ports")
    args = parser.parse_args()

    d = args.dir.rstrip("/")
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=args.password,
                            capture_output=True, text=True, check=True).stdout.strip()
    passwd = os.path.join(d, "pureftpd.passwd")
    database = os.path.join(d, "pureftpd.pdb")
    with open(passwd, "w") as out:
        # name:hash:uid:gid:gecos:home (/./ chroots there):... as pure-pw writes it
        out.write("%s:%s:%s:%s::%s/./::::::::::::\n"
                  % (args.user, hashed, args.uid, args.gid, args.home.rstrip("/")))
    subprocess.run([args.pure_pw, "mkdb", database, "-f", passwd], check=True,
                   stdout=subprocess.DEVNULL)

    port = free_port()
    passive = free_port()
    last = passive + 15
    if args.passive_ports:
        passive, last = (int(p) for p in args.passive_ports.split("-"))
    command = [args.program, "-S", "127.0.0.1,%d" % port, "-l", "puredb:" + database,
               "-p", "%d:%d" % (passive, last), "-P", "127.0.0.1",
               "-E", "-H", "-A",
               # room for the most connections a row opens at once (16)
               "-c", "32", "-C", "32"]
    if args.limit:
        command += ["-L", args.limit]
    serve(command, port, "pure-ftpd")


if __name__ == "__main__":
    main()
