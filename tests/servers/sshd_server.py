"""OpenSSH's sshd for the SFTP tests, in the foreground on 127.0.0.1.

Usage: sshd_server.py --dir DIR [--port N] [--host-key PATH]

Writes its configuration into DIR and, unless --host-key names one, makes an
ed25519 host key there (DIR/host_key). Logins: passwords and keys (the
authorized keys of user U are read from DIR/authorized_keys_U). SFTP only
through the internal server. Prints "port=N" and "READY" on stdout once sshd
accepts connections; sshd ends with this process.
"""

import argparse
import os
import subprocess

from foreground_server import free_port, serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int)
    parser.add_argument("--host-key")
    args = parser.parse_args()

    os.makedirs("/run/sshd", exist_ok=True)
    host_key = args.host_key or os.path.join(args.dir, "host_key")
    if not os.path.exists(host_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key],
                       check=True)
    port = args.port or free_port()
    config = os.path.join(args.dir, "sshd_config")
    with open(config, "w") as out:
        out.write(
            "Port %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile %s\n"
            "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
            "PubkeyAuthentication yes\nAuthorizedKeysFile %s/authorized_keys_%%u\n"
            "StrictModes no\nSubsystem sftp internal-sftp\nForceCommand internal-sftp\n"
            "LogLevel ERROR\n"
            % (port, host_key, os.path.join(args.dir, "sshd.pid"), args.dir))
    serve(["/usr/sbin/sshd", "-D", "-e", "-f", config], port, "sshd")


if __name__ == "__main__":
    main()
