#!/usr/bin/env python3
"""Not an HTTP service of the stand-in (hence the leading "_"): the desktop notification server on
the session bus, run as a script of its own.

A desktop notification service for tests: owns org.freedesktop.Notifications on the session
bus and appends each Notify call to a file, one JSON object a line.

    python3 notification_service.py RECORD_FILE READY_FILE

READY_FILE is written once the name is owned. Stops on SIGTERM.
"""
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    record_path, ready_path = sys.argv[1], sys.argv[2]
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    loop = GLib.MainLoop()
    counter = [0]

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, expire = params.unpack()
            with open(record_path, "a", encoding="utf-8") as out:
                out.write(
                    json.dumps(
                        {
                            "app_name": app,
                            "replaces_id": replaces,
                            "summary": summary,
                            "body": body,
                            "actions": actions,
                            "expire": expire,
                            "desktop_entry": hints.get("desktop-entry"),
                        }
                    )
                    + "\n"
                )
            counter[0] += 1
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))

    def on_bus(conn, _name):
        conn.register_object("/org/freedesktop/Notifications", info, on_call, None, None)

    def on_name(_conn, _name):
        with open(ready_path, "w", encoding="utf-8") as ready:
            ready.write("ready\n")

    Gio.bus_own_name(
        Gio.BusType.SESSION,
        "org.freedesktop.Notifications",
        Gio.BusNameOwnerFlags.NONE,
        on_bus,
        on_name,
        lambda *_: loop.quit(),
    )
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
