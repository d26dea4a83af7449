"""What the starters of the packaged test servers share (ProFTPD, Pure-FTPd,
vsftpd, sshd): a free port on loopback, and running the server in the
foreground until this process is told to end.
"""

import ctypes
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


def serve(command, port, name):
    """Starts command, prints "port=N" and "READY" once it accepts connections
    on port, and waits for it; SIGTERM ends both, and so does this process's end."""
    child = subprocess.Popen(command, preexec_fn=die_with_parent)
    signal.signal(signal.SIGTERM, lambda *_: (child.terminate(), sys.exit(0)))
    deadline = time.time() + 15
    while time.time() < deadline:
        if child.poll() is not None:
            sys.exit("%s ended at start" % name)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    sys.stdout.write("port=%d\nREADY\n" % port)
    sys.stdout.flush()
    child.wait()
