"""Nautilus right-click actions: "Encrypt with Tarnwick" and "Decrypt with Tarnwick".

Both open the Tarnwick window with the chosen files waiting, as `tarnwick FILE...` does; the window
decodes .mox and .mo1 files and encodes everything else.
"""

import subprocess

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

CONTAINER_SUFFIXES = (".mox", ".mo1")


def LocalPaths(files):
    """The selection as local paths; None when any of it is not on a local disk."""
    paths = [f.get_location().get_path() for f in files]
    return None if not paths or None in paths else paths


def OpenInTarnwick(paths):
    # The window outlives the file manager's menu: it runs in a session of its own.
    subprocess.Popen(["tarnwick", "--beside", *paths], start_new_session=True, stdin=subprocess.DEVNULL)


class TarnwickMenu(GObject.GObject, Nautilus.MenuProvider):
    def _Item(self, name, label, paths):
        item = Nautilus.MenuItem(name="Tarnwick::" + name, label=label, icon="tarnwick")
        item.connect("activate", lambda _item: OpenInTarnwick(paths))
        return item

    # Nautilus 43 and later pass (files); earlier versions (window, files).
    def get_file_items(self, *args):
        paths = LocalPaths(args[-1])
        if paths is None:
            return []
        items = [self._Item("Encrypt", "Encrypt with Tarnwick", paths)]
        if all(p.lower().endswith(CONTAINER_SUFFIXES) for p in paths):
            items.append(self._Item("Decrypt", "Decrypt with Tarnwick", paths))
        return items
