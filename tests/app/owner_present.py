#!/usr/bin/python3
"""Stands in for the system's polkit authority on a copy's bus: the owner is
at the computer and confirms every check. Serves until it is ended.

DBUS_SESSION_BUS_ADDRESS names the bus that the copy uses as its system bus."""

import sys

from gi.repository import Gio, GLib

AUTHORITY = """
<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="a{ss}" direction="in"/>
      <arg type="u" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="(bba{ss})" direction="out"/>
    </method>
    <method name="CancelCheckAuthorization">
      <arg type="s" direction="in"/>
    </method>
  </interface>
</node>"""


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "CheckAuthorization":
        # Authorised, not a challenge, no details.
        invocation.return_value(GLib.Variant("((bba{ss}))", ((True, False, {}),)))
    else:
        invocation.return_value(None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(AUTHORITY).interfaces[0]
    bus.register_object("/org/freedesktop/PolicyKit1/Authority", info, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.PolicyKit1", Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
