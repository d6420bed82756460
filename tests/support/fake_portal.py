#!/usr/bin/python3
"""A desktop portal for the tests of Velbrook's portal client, on the session bus it is given:
org.freedesktop.portal.Desktop with Screenshot and GlobalShortcuts, each call answered through a
Request object and its Response signal, as the real portal does. What it is asked is printed on
standard output, one line each; lines on standard input steer it:
  screenshot RESPONSE [FILE]   how the next screenshots are answered (0 with the file's URI)
  screenshot stop              the portal ends after the next screenshot call, answering nothing
  delay MS                     how long after the call requests are answered (20 at first)
  press ID                     the session's shortcut ID is activated
  fake_portal.py [--without INTERFACE]...   (Screenshot, GlobalShortcuts: left out)
"""
import os
import sys
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
without = [sys.argv[i + 1] for i, a in enumerate(sys.argv) if a == "--without"]


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.screenshot = (2, "")
        self.session = None
        self.delay = 20

    @staticmethod
    def request_path(sender, options):
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["handle_token"])

    def answer(self, sender, options, response, results):
        path = self.request_path(sender, options)
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(response), results)
            request.remove_from_connection()
            return False
        # After the reply, as a portal that asks the user answers later.
        GLib.timeout_add(self.delay, respond)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        versions = {"org.freedesktop.portal.Screenshot": 2, "org.freedesktop.portal.GlobalShortcuts": 1}
        short = interface.rsplit(".", 1)[-1]
        if interface not in versions or short in without or name != "version":
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(versions[interface])

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        say("screenshot interactive=%s" % str(bool(options.get("interactive", False))).lower())
        response, uri = self.screenshot
        if response == "stop":
            GLib.timeout_add(self.delay, lambda: os._exit(0))
            return dbus.ObjectPath(self.request_path(sender, options))
        return self.answer(sender, options, response, {"uri": uri} if response == 0 else {})

    @dbus.service.method("org.freedesktop.portal.GlobalShortcuts", in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        say("session")
        return self.answer(sender, options, 0, {"session_handle": self.session})

    @dbus.service.method("org.freedesktop.portal.GlobalShortcuts", in_signature="oa(sa{sv})sa{sv}",
                         out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        for sid, props in shortcuts:
            say("bind", sid, props.get("preferred_trigger", ""), "|", props.get("description", ""))
        say("bound", len(shortcuts))
        return self.answer(sender, options, 0, {"shortcuts": shortcuts})

    @dbus.service.signal("org.freedesktop.portal.GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    def steer(self, line):
        words = line.split()
        if words[:1] == ["screenshot"]:
            response = words[1] if words[1] == "stop" else int(words[1])
            self.screenshot = (response, "file://" + words[2] if len(words) > 2 else "")
        elif words[:1] == ["delay"]:
            self.delay = int(words[1])
        elif words[:1] == ["press"] and self.session:
            self.Activated(dbus.ObjectPath(self.session), words[1], dbus.UInt64(0), {})
        say("ok")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    loop = GLib.MainLoop()

    def read():
        for line in sys.stdin:
            GLib.idle_add(lambda l=line: portal.steer(l) and False)
        GLib.idle_add(loop.quit)
    threading.Thread(target=read, daemon=True).start()
    say("ready")
    loop.run()
    del name


if __name__ == "__main__":
    main()
