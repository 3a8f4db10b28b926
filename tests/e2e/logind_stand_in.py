#!/usr/bin/python3
"""A stand-in for logind on a bus of the test's own: it answers
org.freedesktop.login1.Manager.Inhibit with one end of a pipe, as logind
answers with its lock's descriptor, and writes one line to LOG for each
call ("inhibit WHAT WHO WHY MODE") and one when the caller closes that
descriptor ("released"). It prints "ready" once it owns its name.

Usage: logind_stand_in.py BUS_ADDRESS LOG"""

import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
</node>"""


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    log = open(log_path, "a", buffering=1, encoding="utf-8")
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    loop = GLib.MainLoop()

    def released(fd, condition):
        # EOF (or HUP): the caller closed its end.
        if condition & GLib.IO_HUP or not os.read(fd, 1):
            log.write("released\n")
            os.close(fd)
            return False
        return True

    def call(connection, sender, path, interface, method, parameters, invocation):
        what, who, why, mode = parameters.unpack()
        log.write(f"inhibit {what} {who} {why} {mode}\n")
        ours, theirs = os.pipe()
        GLib.io_add_watch(ours, GLib.IO_IN | GLib.IO_HUP, released)
        fds = Gio.UnixFDList.new_from_array([theirs])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/login1", info.interfaces[0], call, None, None)

    def owned(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                                   owned, None)
    loop.run()


if __name__ == "__main__":
    main()
