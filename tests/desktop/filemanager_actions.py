"""The file managers' right-click actions as installed below USR: each file parses as its file manager
reads it, names "Encrypt with Tarnwick" or "Decrypt with Tarnwick" for the right files, and the command
it runs, given real files, starts the installed tarnwick with them waiting in its log, and what a run
started so writes lands beside the file, wherever the file manager itself works.

    dbus-run-session -- python3 filemanager_actions.py USR
"""

import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import types

import pyatspi
from gi.repository import GLib

from desktop_session import Application, Click, Desktop, Failure, Find, Run, Text, WaitFor

usr = os.path.abspath(sys.argv[1])
share = os.path.join(usr, "share")
program = os.path.join(usr, "bin", "tarnwick")


def KeyFile(path, group):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    if not keys.has_group(group):
        raise Failure(f"{path} has no [{group}]")
    return keys


def Command(exec_line, paths):
    """The command an Exec line runs for the selected paths (%F: all of them, %f: the first)."""
    words = []
    for word in shlex.split(exec_line):
        if word == "%F":
            words += paths
        elif word == "%f":
            words.append(paths[0])
        elif "%" in word:
            raise Failure(f"unexpected field code in {exec_line!r}")
        else:
            words.append(word)
    resolved = shutil.which(words[0], path=os.path.join(usr, "bin"))
    if resolved != program:
        raise Failure(f"{exec_line!r} runs {resolved}, not {program}")
    return [resolved] + words[1:]


def DolphinCommands(paths):
    """Dolphin's service menus: the MIME types they offer the action for and its command."""
    actions = {}
    for name in ("tarnwick-encrypt.desktop", "tarnwick-decrypt.desktop"):
        path = os.path.join(share, "kio", "servicemenus", name)
        if not os.access(path, os.X_OK):
            raise Failure(f"{path} is not executable (Dolphin ignores it)")
        keys = KeyFile(path, "Desktop Entry")
        if keys.get_string("Desktop Entry", "Type") != "Service":
            raise Failure(f"{path}: not a service")
        if "KonqPopupMenu/Plugin" not in keys.get_string_list("Desktop Entry", "X-KDE-ServiceTypes"):
            raise Failure(f"{path}: not a context menu plug-in")
        types_ = keys.get_string_list("Desktop Entry", "MimeType")
        for action in keys.get_string_list("Desktop Entry", "Actions"):
            group = "Desktop Action " + action
            actions[keys.get_string(group, "Name")] = (types_, Command(keys.get_string(group, "Exec"), paths))
    return actions


def NemoCommands(paths):
    actions = {}
    for name in ("tarnwick-encrypt.nemo_action", "tarnwick-decrypt.nemo_action"):
        path = os.path.join(share, "nemo", "actions", name)
        keys = KeyFile(path, "Nemo Action")
        if keys.get_string("Nemo Action", "Selection") != "notnone":
            raise Failure(f"{path}: Selection")
        extensions = keys.get_string_list("Nemo Action", "Extensions")
        actions[keys.get_string("Nemo Action", "Name")] = (extensions,
                                                           Command(keys.get_string("Nemo Action", "Exec"), paths))
    return actions


def NautilusExtension():
    """The installed extension, loaded with a stand-in for Nautilus's Python interface (the extension
    only subclasses MenuProvider and builds MenuItems), so that its items can be activated here."""

    class MenuItem:
        def __init__(self, name, label, icon):
            self.name, self.label, self.icon = name, label, icon
            self._activate = []

        def connect(self, signal, callback):
            assert signal == "activate"
            self._activate.append(callback)

        def Activate(self):
            for callback in self._activate:
                callback(self)

    nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
    gobject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    gi = types.ModuleType("gi")
    gi.require_version = lambda name, version: None
    repository = types.ModuleType("gi.repository")
    repository.Nautilus, repository.GObject = nautilus, gobject
    gi.repository = repository
    saved = {name: sys.modules.get(name) for name in ("gi", "gi.repository")}
    sys.modules.update({"gi": gi, "gi.repository": repository})
    try:
        path = os.path.join(share, "nautilus-python", "extensions", "tarnwick.py")
        spec = importlib.util.spec_from_file_location("tarnwick_nautilus", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        for name, previous in saved.items():
            if previous is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = previous
    return module


class LocalFile:
    def __init__(self, path):
        self._path = path

    def get_location(self):
        return types.SimpleNamespace(get_path=lambda: self._path)


def WaitingLine(path):
    name = os.path.basename(path)
    if os.path.isdir(path):
        return f'"{name}" will be packed'
    if name.endswith((".mox", ".mo1")):
        return f'"{name}" will be decoded'
    return f'"{name}" will be encoded'


def ShowsWaiting(desktop, process, paths):
    """The window of process shows the first path waiting, as `tarnwick FILE...` does."""
    app = Application(process.pid)
    log = Find(app, pyatspi.ROLE_TEXT, "Log")
    expected = WaitingLine(paths[0])
    WaitFor(f"{expected!r} in the log", lambda: expected in Text(log), 20)
    desktop.Stop(process)


def RunsBeside(desktop, process, button, output, elsewhere):
    """The window of process, its file waiting, runs with the password typed and button pressed: output
    appears beside the file, and nothing of it in the folder the file manager works in (elsewhere)."""
    app = Application(process.pid)
    Find(app, pyatspi.ROLE_PASSWORD_TEXT, "Password").queryEditableText().setTextContents("Beside pass 1")
    Click(desktop, Find(app, pyatspi.ROLE_PUSH_BUTTON, button))
    WaitFor(f"{output} written", lambda: os.path.exists(output), 60)
    stray = os.listdir(elsewhere)
    if stray:
        raise Failure(f"{button} wrote {stray} into the file manager's folder, not only {output}")
    desktop.Stop(process)


def Main():
    work = tempfile.mkdtemp()
    elsewhere = tempfile.mkdtemp()
    try:
        report = os.path.join(work, "report.txt")
        container = os.path.join(work, "report.mox")
        folder = os.path.join(work, "my docs")
        with open(report, "w") as f:
            f.write("a report\n")
        with open(container, "wb") as f:
            f.write(b"txt\0\6\0\63\1\0\0\0\0")
        os.mkdir(folder)

        dolphin = DolphinCommands([report, folder])
        if set(dolphin) != {"Encrypt with Tarnwick", "Decrypt with Tarnwick"}:
            raise Failure(f"Dolphin actions: {sorted(dolphin)}")
        if dolphin["Encrypt with Tarnwick"][0] != ["all/all"]:
            raise Failure("Dolphin's Encrypt is not offered for every file and folder")
        if dolphin["Decrypt with Tarnwick"][0] != ["application/x-tarnwick-container"]:
            raise Failure("Dolphin's Decrypt is not offered for containers")

        nemo = NemoCommands([container])
        if nemo["Encrypt with Tarnwick"][0] != ["any"] or nemo["Decrypt with Tarnwick"][0] != ["mox", "mo1"]:
            raise Failure(f"Nemo's actions apply to {nemo}")

        extension = NautilusExtension()
        menu = extension.TarnwickMenu()
        labels = lambda paths: [item.label for item in menu.get_file_items([LocalFile(p) for p in paths])]
        if labels([report, folder]) != ["Encrypt with Tarnwick"]:
            raise Failure(f"Nautilus offers {labels([report, folder])} for a file and a folder")
        if labels([container]) != ["Encrypt with Tarnwick", "Decrypt with Tarnwick"]:
            raise Failure(f"Nautilus offers {labels([container])} for a container")

        with Desktop() as desktop:
            os.environ["PATH"] = os.path.join(usr, "bin") + os.pathsep + os.environ["PATH"]
            ShowsWaiting(desktop, desktop.Start(dolphin["Encrypt with Tarnwick"][1], cwd=work), [report, folder])
            ShowsWaiting(desktop, desktop.Start(DolphinCommands([folder])["Encrypt with Tarnwick"][1], cwd=work),
                         [folder])
            ShowsWaiting(desktop, desktop.Start(nemo["Decrypt with Tarnwick"][1], cwd=work), [container])

            # File managers start actions in a folder of their own: what is written goes beside the file.
            docs = os.path.join(work, "docs")
            os.mkdir(docs)
            letter = os.path.join(docs, "letter.txt")
            with open(letter, "w") as f:
                f.write("a letter\n")
            sealed = os.path.join(docs, "letter.mox")
            RunsBeside(desktop, desktop.Start(DolphinCommands([letter])["Encrypt with Tarnwick"][1], cwd=elsewhere),
                       "ENcode", sealed, elsewhere)
            os.rename(letter, letter + ".orig")
            RunsBeside(desktop, desktop.Start(NemoCommands([sealed])["Decrypt with Tarnwick"][1], cwd=elsewhere),
                       "DEcode", letter, elsewhere)
            with open(letter) as f:
                if f.read() != "a letter\n":
                    raise Failure("the letter decrypted beside its container is not the letter encrypted")

            started = []
            real_popen = subprocess.Popen
            extension.subprocess = types.SimpleNamespace(
                Popen=lambda *a, **k: started.append(real_popen(*a, **k, env=desktop.Environment(), cwd=elsewhere)),
                DEVNULL=subprocess.DEVNULL)
            [decrypt] = [i for i in menu.get_file_items([LocalFile(container)]) if i.label.startswith("Decrypt")]
            decrypt.Activate()
            ShowsWaiting(desktop, started[0], [container])
    finally:
        shutil.rmtree(work)
        shutil.rmtree(elsewhere)
    print("file-manager actions: Dolphin, Nemo and Nautilus checked")


if __name__ == "__main__":
    Run(Main)
