"""The Debian package as a user gets it: built by scripts/test.sh
(scripts/build.sh package), installed with apt into this machine, its desktop
entry, icons and AppStream metadata checked by the tools a desktop relies on,
and the installed program started under Xvfb with a window manager, which
draws the window's icon in its title bar."""

import json
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

from app import BUILD, SYSTEM_PYTHON, App, Xvfb, unique_colours

APP_ID = "com.oskel.desktop"
PACKAGE = "oskel-desktop"
VERSION = "0.1.0"
DEB = BUILD / "package" / f"{PACKAGE}_{VERSION}_amd64.deb"
PREFIX = Path("/usr")
DESKTOP_FILE = PREFIX / "share/applications" / f"{APP_ID}.desktop"
METAINFO_FILE = PREFIX / "share/metainfo" / f"{APP_ID}.metainfo.xml"
PROGRAM = PREFIX / "bin/oskel"

# What the program runs besides its shared libraries, which dpkg-shlibdeps finds.
RUNTIME_PACKAGES = ["libwebkit2gtk-4.1-0", "libgtk-3-0", "python3", "python3-pybtex", "python3-latexcodec", "git",
                    "latexmk", "texlive-latex-base", "texlive-latex-recommended", "texlive-latex-extra",
                    "texlive-fonts-recommended", "ghostscript", "fonts-wqy-microhei",
                    "fonts-noto-color-emoji"]

# The desktop entry as a launcher reads it, through GLib and the GTK icon theme.
LAUNCHER = r'''
import json, shutil, sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
info = Gio.DesktopAppInfo.new(sys.argv[1])
if info is None:
    print(json.dumps(None)); sys.exit(0)
theme = Gtk.IconTheme.get_default()
icon = info.get_icon()
name = icon.to_string() if icon else None
found = {}
for size in (32, 128, 256):
    i = theme.lookup_icon(name, size, 0) if name else None
    found[size] = i.get_filename() if i else None
scaled = theme.lookup_icon_for_scale(name, 128, 2, 0) if name else None
print(json.dumps({
    "name": info.get_name(), "comment": info.get_description(), "categories": info.get_categories(),
    "executable": shutil.which(info.get_executable() or ""), "icon": name, "icons": found,
    "icon_128_at_2": scaled.get_filename() if scaled else None, "should_show": info.should_show(),
}))
'''


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def rgba_pixels(png):
    """A PNG's pixels as (r, g, b, a) tuples, row by row."""
    raw = subprocess.run(["convert", str(png), "-depth", "8", "rgba:-"], stdout=subprocess.PIPE, check=True).stdout
    return [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]


def net_wm_icon(display, window):
    """The window's _NET_WM_ICON as (width, height, [(r, g, b, a)...]) of its first image."""
    out = run(["xprop", "-display", display, "-id", window, "-notype", "32c", "_NET_WM_ICON"]).stdout
    numbers = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    if len(numbers) < 2:
        return None
    w, h = numbers[0], numbers[1]
    argb = numbers[2:2 + w * h]
    return w, h, [((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255) for p in argb]


class PrivateDisplay(Xvfb):
    """A display of its own with a window manager, so the shared display of
    the other window tests keeps having none."""

    def __init__(self):
        super().__init__()
        self.display = None
        self.wm = None

    def __enter__(self):
        super().__enter__()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            if "window id" in run(["xprop", "-display", self.display, "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout:
                return self
            time.sleep(0.1)
        self.__exit__()
        raise AssertionError("openbox did not start on the private display")

    def __exit__(self, *exc):
        if self.wm:
            self.wm.terminate()
            self.wm.wait(5)
        super().__exit__(*exc)


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not DEB.is_file():
            raise AssertionError(f"{DEB} is missing: scripts/build.sh package makes it")
        cmd = ["apt-get", "install", "-y", "-q", "--reinstall", "-o", "DPkg::Lock::Timeout=600", str(DEB)]
        if os.geteuid() != 0:
            cmd = ["sudo", "-n", *cmd]
        r = run(cmd, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=1800)
        if r.returncode != 0:
            raise AssertionError(f"apt-get could not install {DEB.name}:\n{r.stdout[-4000:]}")

    def test_package_is_installed_with_what_it_runs(self):
        status = run(["dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE]).stdout
        self.assertEqual(status, f"install ok installed {VERSION}", "installed and configured")
        depends = run(["dpkg-deb", "-f", str(DEB), "Depends"]).stdout
        declared = {d.strip().split(" ")[0] for d in depends.replace("|", ",").split(",") if d.strip()}
        self.assertEqual([p for p in RUNTIME_PACKAGES if p not in declared], [], f"Depends: {depends}")
        # dpkg configures a package only once all it depends on is configured.
        self.assertEqual(run(["apt-get", "check", "-q"]).returncode, 0, "no broken dependency on the system")

    def test_installed_files_pass_the_desktop_validators(self):
        for path in (DESKTOP_FILE, METAINFO_FILE, PROGRAM, PREFIX / "share/oskel/engine/oskel-engine"):
            self.assertTrue(path.exists(), f"{path} installed")
        r = run(["desktop-file-validate", str(DESKTOP_FILE)])
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotIn("error", r.stdout)
        r = run(["appstreamcli", "validate", "--no-net", str(METAINFO_FILE)])
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_launcher_finds_the_entry_and_its_icons(self):
        with PrivateDisplay() as x:
            r = run([SYSTEM_PYTHON, "-c", LAUNCHER, f"{APP_ID}.desktop"],
                    env=dict(os.environ, DISPLAY=x.display, XDG_DATA_DIRS="/usr/local/share:/usr/share"))
        self.assertEqual(r.returncode, 0, r.stdout)
        entry = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertIsNotNone(entry, "the desktop entry is found by its id")
        self.assertEqual(entry["name"], "Oskel")
        self.assertTrue(entry["comment"])
        self.assertEqual(set(entry["categories"].strip(";").split(";")) & {"Office", "Science"}, {"Office", "Science"})
        self.assertTrue(entry["should_show"])
        self.assertEqual(entry["executable"], str(PROGRAM))
        self.assertEqual(entry["icon"], APP_ID)
        hicolor = str(PREFIX / "share/icons/hicolor")
        for size, path in entry["icons"].items():
            self.assertIsNotNone(path, f"a {size} px icon in the theme")
            self.assertTrue(path.startswith(hicolor), path)
        self.assertIn("128x128@2", entry["icon_128_at_2"] or "")

    def test_installed_program_shows_its_window_with_its_icon(self):
        with PrivateDisplay() as x:
            app = App(x.display, binary=PROGRAM, name="installed")
            app.env.pop("OSKEL_RESOURCE_DIR", None)
            self.addCleanup(app.cleanup)
            app.start()
            # The engine comes from the installed resources, found beside the program.
            conn = app.control.wait_for("return await window.__OSKEL_IPC__.invoke('engine_connection', {});",
                                        timeout=90)
            self.assertTrue(conn.get("baseUrl", "").startswith("http://127.0.0.1:"), conn)
            engine = run(["ps", "-o", "args=", "--ppid", str(app.proc.pid)]).stdout
            self.assertIn("/usr/share/oskel/engine", engine)

            windows = run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                          env=dict(os.environ, DISPLAY=x.display)).stdout.split()
            self.assertTrue(windows, "a visible window")
            window = windows[0]
            icon = net_wm_icon(x.display, window)
            self.assertIsNotNone(icon, "the window carries an icon")
            w, h, pixels = icon
            self.assertEqual((w, h), (32, 32))
            want = rgba_pixels(PREFIX / "share/icons/hicolor/32x32/apps" / f"{APP_ID}.png")
            differing = [i for i, (a, b) in enumerate(zip(pixels, want)) if a[3] != b[3] or (a[3] and a[:3] != b[:3])]
            self.assertEqual(len(pixels), len(want))
            self.assertEqual(differing, [], "the window icon is the installed 32 x 32 icon")
            frame = run(["xprop", "-display", x.display, "-id", window, "_NET_FRAME_EXTENTS"]).stdout
            extents = [int(n) for n in re.findall(r"\d+", frame.partition("=")[2])]
            self.assertEqual(len(extents), 4, frame)
            self.assertGreater(extents[2], 0, "the window manager drew a title bar")
            # The embedded front end is served and mounted by the installed program.
            app.control.wait_for("return document.body.innerText.includes('Pick up where you left off');", timeout=60)
            # What a person sees: the framed window with the page painted in it.
            deadline = time.time() + 30
            while True:
                shot = app.screenshot("installed-window")
                colours = unique_colours(shot)
                if colours > 200 or time.time() > deadline:
                    break
                time.sleep(0.5)
            self.assertGreater(colours, 200, f"the page is painted in the window ({shot})")


if __name__ == "__main__":
    unittest.main()
