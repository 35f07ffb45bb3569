"""Every control a keyboard can reach has a name a screen reader can say: the main window with all its
pages, the destination dialog, the virtual drive window and its name dialog, each walked through AT-SPI
as shown.

    dbus-run-session -- python3 accessible_names.py TARNWICK
"""

import os
import subprocess
import sys
import tempfile

import pyatspi

from desktop_session import Application, Click, Desktop, Failure, Find, Run, WaitFor, Walk

program = os.path.abspath(sys.argv[1])


def Nameless(root):
    """The focusable accessibles below root without a name, as "role in parent-role" lines."""
    found = []
    for node in Walk(root):
        if node.getState().contains(pyatspi.STATE_FOCUSABLE) and not node.name.strip():
            parent = node.parent
            found.append(f"{node.getRoleName()} in {parent.getRoleName()} {parent.name!r}")
    return found


def Window(app, name):
    """The top-level window of app called name, once it shows."""

    def Probe():
        for window in app:
            if window is not None and window.name == name and window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        return None

    return WaitFor(f"the window {name!r}", Probe, 30)


def Main():
    with Desktop() as desktop:
        config = os.path.join(desktop.home.name, "config", "Tarnwick")
        os.makedirs(config)
        with open(os.path.join(config, "Tarnwick.conf"), "w") as settings:
            settings.write("[Tarnwick]\nCheckPassword=0\nChoosePath=1\nUsePack=0\nTimesDef=0\nShowPassword=0\n"
                           "DeleteFile=0\nMethodDef=5\nMultiPathing=1\nNoHints=1\n")
        work = tempfile.mkdtemp()
        with open(os.path.join(work, "report.txt"), "w") as f:
            f.write("a report\n")
        app = Application(desktop.Start([program], cwd=work).pid)
        failures = []
        main = Window(app, "Tarnwick /ultimate solution for file protection")
        failures += ["main window: " + line for line in Nameless(main)]

        password = Find(main, pyatspi.ROLE_PASSWORD_TEXT, "Password")
        password.queryEditableText().setTextContents("Secret pass")
        Click(desktop, Find(main, pyatspi.ROLE_PUSH_BUTTON, "ENcode"))
        destination = Window(app, "Choose destination path for MOX file")
        failures += ["destination dialog: " + line for line in Nameless(destination)]
        Click(desktop, Find(destination, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))

        vdrive = Window(app, "Drag&Drop drives: MOXDisk<->RealDisk")
        failures += ["virtual drive window: " + line for line in Nameless(vdrive)]
        # Main > Main file name: the "Enter name" dialog.
        Click(desktop, Find(vdrive, pyatspi.ROLE_MENU_ITEM, "Main"))
        Click(desktop, Find(app, pyatspi.ROLE_MENU_ITEM, "Main file name"))
        enter_name = Window(app, "Enter name")
        failures += ["name dialog: " + line for line in Nameless(enter_name)]
        subprocess.run(["xdotool", "key", "Escape"], env=desktop.Environment(), check=True)
        for pane in ("Real drive", "Virtual MOX-drive"):
            table = Find(vdrive, pyatspi.ROLE_TABLE, pane)
            if table.queryTable().nColumns != 2:
                failures.append(f"the {pane} pane is not a two-column table")
        if failures:
            raise Failure("focusable controls without a name:\n  " + "\n  ".join(failures))
    print("accessible names: main window, destination dialog, virtual drive window, name dialog")


if __name__ == "__main__":
    Run(Main)
