"""OpenSSH's sshd for the SFTP tests, in the foreground on 127.0.0.1.

Usage: sshd_server.py --dir DIR [--port N] [--host-key PATH]

Writes its configuration into DIR and, unless --host-key names one, makes an
ed25519 host key there (DIR/host_key). Logins: passwords and keys (the
authorized keys of user U are read from DIR/authorized_keys_U). SFTP only
through the internal server. Prints "port=N" and "READY" on stdout once sshd
accepts connections; sshd ends with this process.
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
    child = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                             preexec_fn=die_with_parent)
    signal.signal(signal.SIGTERM, lambda *_: (child.terminate(), sys.exit(0)))
    deadline = time.time() + 15
    while time.time() < deadline:
        if child.poll() is not None:
            sys.exit("sshd ended at start")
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
