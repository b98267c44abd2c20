"""A drag source from outside the app, as a file manager or an editor would be: a small GTK
window whose whole area drags what it was given.

    python3 drag_source.py uris|text X Y ITEM...

"uris" offers the items as a URI list (file:// ones for files, or links), "text" offers the
first item as plain text. Prints "ready X Y WIDTH HEIGHT" (its place on the screen) once
shown, and "ended ok" or "ended failed" when a drag is over. Needs PyGObject with GTK 3.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = (120, 80)


def main():
    kind, x, y, items = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    window = Gtk.Window(title="drag-source")
    window.set_decorated(False)
    window.set_default_size(*SIZE)
    window.move(x, y)
    area = Gtk.EventBox()
    window.add(area)
    if kind == "uris":
        targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
    else:
        targets = [
            Gtk.TargetEntry.new("text/plain;charset=utf-8", 0, 0),
            Gtk.TargetEntry.new("UTF8_STRING", 0, 0),
        ]
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)
    outcome = {"failed": False}

    def data_get(_widget, _context, data, _info, _time):
        if kind == "uris":
            data.set_uris(items)
        else:
            data.set_text(items[0], -1)

    def failed(_widget, _context, _result):
        outcome["failed"] = True
        return False

    def ended(_widget, _context):
        # drag-failed, when it comes, comes first.
        print("ended", "failed" if outcome["failed"] else "ok", flush=True)
        outcome["failed"] = False

    def shown(_widget, _event):
        # The origin is known once the window manager has placed the window.
        def report():
            _, left, top = window.get_window().get_origin()
            print("ready", left, top, *SIZE, flush=True)
            return False

        GLib.idle_add(report)

    area.connect("drag-data-get", data_get)
    area.connect("drag-failed", failed)
    area.connect("drag-end", ended)
    window.connect("map-event", shown)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
