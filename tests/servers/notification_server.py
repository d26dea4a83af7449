"""A desktop notification service for the tests, on the session bus.

Owns org.freedesktop.Notifications (as a desktop's notification daemon does),
answers Notify with a fresh id, and appends each notification to --record FILE
as one JSON object per line, after answering: app_name, replaces_id, app_icon, summary, body,
hints (their names) and expire_timeout. Prints "READY" once it owns the name.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        entry = {"app_name": str(app_name), "replaces_id": int(replaces_id),
                 "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                 "hints": sorted(str(k) for k in hints), "expire_timeout": int(expire_timeout)}
        # Recorded once the answer is on its way, so a test that sees the
        # record knows the caller has been answered.
        GLib.idle_add(self.write, entry)
        return dbus.UInt32(self.next_id)

    def write(self, entry):
        with open(self.record, "a") as out:
            out.write(json.dumps(entry) + "\n")
        return False

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["brindlequill-test", "tests", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    arguments = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus, arguments.record)
    print("READY")
    sys.stdout.flush()
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
