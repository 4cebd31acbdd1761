#!/usr/bin/python3
"""A stand-in D-Bus service on the session bus for end-to-end tests.

Usage: fake_dbus_service.py SPEC_JSON
SPEC_JSON: {"name": bus name, "path": object path, "xml": introspection XML of one interface,
            "replies": {method: [GVariant type of the reply tuple, [values...]]},
            "hold": [method...]}
Prints "ready" once the name is owned, then one JSON line per method call:
{"member": method, "args": [...]}. A method without a reply entry answers with nothing; a held
method never answers, as a hung service would not.
Ends when its input closes or it is terminated.
"""
import json
import sys

from gi.repository import Gio, GLib


def main():
    spec = json.loads(sys.argv[1])
    node = Gio.DBusNodeInfo.new_for_xml(spec["xml"])
    interface = node.interfaces[0]
    replies = spec.get("replies", {})
    hold = set(spec.get("hold", []))
    held = []  # unanswered calls stay referenced, so no error reply goes out for them
    loop = GLib.MainLoop()

    def on_call(_conn, _sender, _path, _iface, member, params, invocation):
        print(json.dumps({"member": member, "args": params.unpack()}, default=str), flush=True)
        if member in hold:
            held.append(invocation)
            return
        reply = replies.get(member)
        invocation.return_value(GLib.Variant(reply[0], tuple(reply[1])) if reply else None)

    def on_bus(conn, _name):
        conn.register_object(spec["path"], interface, on_call, None, None)

    Gio.bus_own_name(
        Gio.BusType.SESSION,
        spec["name"],
        Gio.BusNameOwnerFlags.NONE,
        on_bus,
        lambda *_: print("ready", flush=True),
        lambda *_: (print("name lost", flush=True), loop.quit()),
    )
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                      lambda *_: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
