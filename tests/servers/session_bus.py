"""A session bus of the tests' own, for the desktop's keyring.

Runs dbus-daemon with a configuration that activates no services, so nothing
of the machine's own desktop is ever started, and puts on it, by
--secret-service:
  keyring  GNOME Keyring's Secret Service, its login keyring unlocked, kept in
           a throw-away home;
  silent   a process that owns the Secret Service's name and never answers;
  none     nothing.
Prints "address=<the bus address>", then "READY". On SIGTERM it ends the bus,
and with it the keyring, which leaves when its bus goes.
"""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import tempfile

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def end_with_parent():
    # The bus goes with this process even when it is killed outright.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret-service", choices=["keyring", "silent", "none"], required=True)
    arguments = parser.parse_args()
    folder = tempfile.TemporaryDirectory()
    config = os.path.join(folder.name, "bus.conf")
    with open(config, "w") as out:
        out.write(CONFIG.format(folder=folder.name))
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                            "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           preexec_fn=end_with_parent)
    address = bus.stdout.readline().decode().strip()
    keep = None
    if arguments.secret_service == "keyring":
        home = os.path.join(folder.name, "home")
        runtime = os.path.join(folder.name, "runtime")
        os.mkdir(home)
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                           DBUS_SESSION_BUS_ADDRESS=address)
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input=b"test-keyring-password", env=environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    elif arguments.secret_service == "silent":
        import dbus
        keep = dbus.bus.BusConnection(address)
        keep.request_name("org.freedesktop.secrets")
        # No main loop runs: every call to the name waits for ever.

    def stop(*_):
        bus.terminate()
        bus.wait()
        folder.cleanup()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("address=" + address)
    print("READY")
    sys.stdout.flush()
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
