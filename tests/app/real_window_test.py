#!/usr/bin/python3
"""The installer window on a real X server (Xvfb) and natively on Wayland (weston).

  real_window_test.py window TOOL OUTPUT    photographs every phase with TOOL into OUTPUT on Xvfb
                                            and checks the window's size hints, title, titlebar,
                                            edge and Ctrl+W
  real_window_test.py wayland TOOL APP INSTALLER
                                            the same window on weston's headless backend: size
                                            locked through xdg_toplevel, title, app id (the
                                            identifier of the INSTALLER bundle), no decorations,
                                            content pixel-identical to Xvfb's; the app id of
                                            the target app's executable APP; and Ctrl+W
                                            through weston on Xvfb, reported but not held
  real_window_test.py accessibility TOOL    reads the window through AT-SPI, as a screen reader

Exits 77 (skipped) when a piece of the environment cannot start, saying which.
"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
WIDTH, HEIGHT, TITLEBAR = 500, 336, 28
BACKGROUND = (0xF6, 0xF4, 0xEF)
# The 1-pixel edge: the dark line colour 0x3C3223 at 0.16 over the background.
EDGE = tuple(round(b * 0.84 + d * 0.16) for b, d in zip(BACKGROUND, (0x3C, 0x32, 0x23)))
TITLE = "Install Varnello Basic"
STATIC_PHASE = "failed"  # nothing moves in it


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def start_xvfb(processes):
    if shutil.which("Xvfb") is None:
        skip("Xvfb is not installed")
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write,), stderr=subprocess.DEVNULL)
    processes.append(server)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        skip("Xvfb did not start")
    return ":" + number


def start_session_bus(processes, runtime):
    """A session bus of the test's own, listening in `runtime`; its address."""
    if shutil.which("dbus-daemon") is None:
        skip("dbus-daemon is not installed")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + os.path.join(runtime, "bus"),
                            "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    processes.append(bus)
    address = bus.stdout.readline().strip()
    if not address:
        skip("the session D-Bus did not start")
    return address


def start_weston(processes, runtime, backend, shell, **settings):
    """weston with `shell` in a runtime folder and on a session bus of its own; the environment a
    client needs to reach it. Skips with weston's words when it does not start."""
    if shutil.which("weston") is None:
        skip("weston is not installed")
    socket = "varnello-test"
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, **settings)
    env.pop("WAYLAND_DISPLAY", None)
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, runtime)
    log = os.path.join(runtime, "weston.log")
    with open(log, "w") as output:
        processes.append(subprocess.Popen(
            ["weston", "--backend=" + backend, "--shell=" + shell, "--socket=" + socket,
             "--width=1024", "--height=768", "--use-pixman", "--idle-time=0", "--debug"],
            env=env, stdout=output, stderr=subprocess.STDOUT, cwd=runtime))
    for _ in range(100):
        if os.path.exists(os.path.join(runtime, socket)) or processes[-1].poll() is not None:
            break
        time.sleep(0.05)
    if not os.path.exists(os.path.join(runtime, socket)):
        with open(log) as output:
            skip("weston (%s) did not start: %s" % (backend, output.read()[-400:].strip()))
    env.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland")
    return env


def closes_on_ctrl_w(tool, env, focus):
    """Whether the window held by `tool` closes, and the tool ends, when Ctrl+W is typed through
    the X server after `focus` (xdotool arguments) gave the keyboard to it."""
    held = subprocess.Popen([tool, "--hold", "ready"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        if held.stdout.readline().strip() != "shown":
            return False
        # The keyboard may reach the window a moment after it is shown, later on a busy machine:
        # try for a while.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            subprocess.run(["xdotool"] + focus, env=env, capture_output=True, timeout=10)
            subprocess.run(["xdotool", "key", "ctrl+w"], env=env, capture_output=True, timeout=10)
            try:
                status = held.wait(timeout=0.5)
                if status != 0:
                    print("the tool ended with status %d" % status)
                return status == 0
            except subprocess.TimeoutExpired:
                pass
        return False
    finally:
        stop([held])


def tool_environment(**settings):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    env.update(settings)
    # libxkbcommon, under Qt's X11 platform, bounds strndup by length on unterminated text, which
    # AddressSanitizer's strict string checks report although nothing is read out of bounds.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    return env


def stop(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def read_png(path):
    """The width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    position, chunks, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                near = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + near) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def strip_failures(name, rows):
    """The titlebar shows no title: left of the two controls, inside the edge, it is one flat
    colour. The edge runs along the window's border."""
    failures = []
    strip = {rows[y][x] for y in range(1, TITLEBAR) for x in range(1, WIDTH - 60)}
    if strip != {BACKGROUND}:
        failures.append("%s: the titlebar shows more than its background: %s"
                        % (name, sorted(strip)[:4]))
    border = {rows[0][WIDTH // 2], rows[HEIGHT - 1][WIDTH // 2], rows[HEIGHT // 2][0],
              rows[HEIGHT // 2][WIDTH - 1]}
    if any(max(abs(a - b) for a, b in zip(pixel, EDGE)) > 2 for pixel in border):
        failures.append("%s: the edge is %s, not %s" % (name, sorted(border), EDGE))
    return failures


def check_window(tool, output):
    processes = []
    failures = []
    try:
        display = start_xvfb(processes)
        env = tool_environment(DISPLAY=display)
        held = subprocess.Popen([tool, "--hold", "ready"], env=env, stdout=subprocess.PIPE,
                                text=True)
        processes.append(held)
        if held.stdout.readline().strip() != "shown":
            return ["the tool did not show the window"]
        windows = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                                 text=True).stdout
        window = next((line.split()[0] for line in windows.splitlines()
                       if '"%s"' % TITLE in line), None)
        if window is None:
            return ["no window is named \"%s\"" % TITLE]
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env=env,
                               capture_output=True, text=True).stdout
        for hint in ("minimum size: %d by %d" % (WIDTH, HEIGHT),
                     "maximum size: %d by %d" % (WIDTH, HEIGHT)):
            if hint not in hints:
                failures.append("size hints lack '%s': %s" % (hint, hints.strip()))
        stop([held])

        os.makedirs(output, exist_ok=True)
        run = subprocess.run([tool, output], env=env, capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            return failures + ["the tool failed: " + run.stderr]
        for phase in ("ready", "checking", "downloading", "verifying", "installing", "failed"):
            width, height, rows = read_png(os.path.join(output, phase + ".png"))
            if (width, height) != (WIDTH, HEIGHT):
                failures.append("%s.png is %dx%d" % (phase, width, height))
                continue
            failures += strip_failures(phase, rows)

        if shutil.which("xdotool") is None:
            print("SKIPPED: Ctrl+W on X11: xdotool is not installed")
        elif not closes_on_ctrl_w(tool, env, ["search", "--sync", "--name", TITLE,
                                              "windowfocus", "--sync"]):
            failures.append("Ctrl+W did not close the window on X11")
    finally:
        stop(processes)
    return failures


def find_window(screen, reference):
    """Where the rows of `reference` stand, one below the other, in `screen`; or None."""
    width = len(reference[0])
    row = 40  # through the title: no other row of the screen looks like it
    needle = bytes(b for pixel in reference[row] for b in pixel)
    for y, line in enumerate(screen):
        flat = bytes(b for pixel in line for b in pixel)
        x = flat.find(needle)
        while x >= 0:
            if x % 3 == 0:
                left, top = x // 3, y - row
                if top >= 0 and all(screen[top + i][left:left + width] == reference[i]
                                    for i in range(len(reference))):
                    return left, top
            x = flat.find(needle, x + 1)
    return None


def app_id_failures(app, env, identifier):
    """The target app names itself on Wayland by its bundle identifier."""
    log = tempfile.TemporaryFile(mode="w+")
    started = subprocess.Popen([app], env=dict(env, WAYLAND_DEBUG="1"), stdout=subprocess.DEVNULL,
                               stderr=log)
    try:
        wanted = '.set_app_id("%s")' % identifier
        for _ in range(100):
            log.seek(0)
            requests = log.read()
            if wanted in requests or started.poll() is not None:
                break
            time.sleep(0.05)
        if wanted not in requests:
            ids = [line for line in requests.splitlines() if "set_app_id" in line]
            return ["the target app's app id is not %s: %s" % (identifier, ids)]
        return []
    finally:
        stop([started])
        log.close()


def bundle_identifier(bundle):
    import plistlib
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as file:
        return plistlib.load(file).get("CFBundleIdentifier")


def check_wayland(tool, app, installer):
    processes = []
    failures = []
    scratch = tempfile.mkdtemp(prefix="varnello-wayland-")
    try:
        # The reference: the static phase as Xvfb shows it.
        display = start_xvfb(processes)
        x11 = tool_environment(DISPLAY=display)
        pictures = os.path.join(scratch, "x11")
        run = subprocess.run([tool, pictures], env=x11, capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            return ["the tool failed on Xvfb: " + run.stderr]
        _, _, reference = read_png(os.path.join(pictures, STATIC_PHASE + ".png"))

        runtime = os.path.join(scratch, "headless")
        os.mkdir(runtime, 0o700)
        # The desktop shell, as a desktop places the window: somewhere on a background of its own.
        env = start_weston(processes, runtime, "headless-backend.so", "desktop-shell.so")
        env["WAYLAND_DEBUG"] = "1"
        protocol = os.path.join(scratch, "protocol.log")
        with open(protocol, "w") as log:
            held = subprocess.Popen([tool, "--hold", STATIC_PHASE], env=env,
                                    stdout=subprocess.PIPE, stderr=log, text=True)
        processes.append(held)
        if held.stdout.readline().strip() != "shown":
            with open(protocol) as log:
                text = log.read()
            if "Could not load the Qt platform plugin" in text or "no Qt platform plugin" in text:
                skip("Qt's Wayland platform plugin (qt6-wayland) is not installed")
            return ["the tool did not show the window on Wayland: " + text[-400:]]
        with open(protocol) as log:
            requests = log.read()
        for request in ("xdg_toplevel@%s.set_min_size(%d, %d)",
                        "xdg_toplevel@%s.set_max_size(%d, %d)"):
            if not any(request % (n, WIDTH, HEIGHT) in requests for n in range(2, 100)):
                failures.append("the size is not locked: no " + request % ("N", WIDTH, HEIGHT))
        if '.set_title("%s")' % TITLE not in requests:
            failures.append("the toplevel is not titled %r" % TITLE)
        identifier = bundle_identifier(installer)
        if '.set_app_id("%s")' % identifier not in requests:
            failures.append("the app id is not the bundle identifier %s" % identifier)
        # Frameless: the window's geometry is its content, with no decoration around it.
        if ".set_window_geometry(0, 0, %d, %d)" % (WIDTH, HEIGHT) not in requests:
            failures.append("the window geometry is not %dx%d at 0,0" % (WIDTH, HEIGHT))

        # The compositor shows the window once it has drawn it and the shell has placed it.
        shots = os.path.join(runtime, "shots")
        os.mkdir(shots)
        found = None
        for _ in range(20):
            for old in glob.glob(os.path.join(shots, "*.png")):
                os.remove(old)
            subprocess.run(["weston-screenshooter"], env=env, cwd=shots, capture_output=True,
                           timeout=20)
            taken = glob.glob(os.path.join(shots, "*.png"))
            if taken:
                found = find_window(read_png(taken[0])[2], reference)
            if found is not None:
                break
            time.sleep(0.25)
        if found is None:
            failures.append("the window on Wayland does not show the pixels it shows on Xvfb")
        stop([held])
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(app))))
        failures += app_id_failures(app, env, bundle_identifier(bundle))

        # The headless backend has no keyboard: keys reach a native Wayland client through
        # weston's X11 backend on the Xvfb display, whose kiosk shell gives the window the focus.
        runtime = os.path.join(scratch, "x11-backend")
        os.mkdir(runtime, 0o700)
        env = start_weston(processes, runtime, "x11-backend.so", "kiosk-shell.so", DISPLAY=display)
        if shutil.which("xdotool") is None:
            print("SKIPPED: Ctrl+W on Wayland: xdotool is not installed")
        elif not closes_on_ctrl_w(tool, env, ["search", "--sync", "--class", "Weston Compositor",
                                              "windowfocus", "--sync"]):
            # Not a failure: on a busy machine the keys typed into weston's X11 window reach the
            # client only now and then (about one run in three with two loaded cores), whatever
            # the window does. The shortcut itself is the same Qt code as on X11, where the
            # window check holds it to closing.
            print("NOT CHECKED: Ctrl+W on Wayland: the keys typed through weston's X11 backend "
                  "did not reach the window")
    finally:
        stop(processes)
        shutil.rmtree(scratch, ignore_errors=True)
    return failures


def check_accessibility(tool):
    if shutil.which("dbus-daemon") is None:
        skip("dbus-daemon is not installed")
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.path.exists(launcher):
        skip("at-spi2-core is not installed")
    processes = []
    runtime = tempfile.mkdtemp(prefix="varnello-a11y-")
    os.chmod(runtime, 0o700)
    try:
        display = start_xvfb(processes)
        address = start_session_bus(processes, runtime)
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime,
                          DISPLAY=display)
        processes.append(subprocess.Popen([launcher, "--launch-immediately"],
                                          stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        try:
            import pyatspi
        except ImportError:
            skip("python3-pyatspi is not installed")
        failures = []
        for phase, check in (("downloading", downloading_failures),
                             ("verifying", verifying_failures), ("failed", failed_failures)):
            env = tool_environment(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            held = subprocess.Popen([tool, "--hold", phase], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            try:
                if held.stdout.readline().strip() != "shown":
                    return failures + ["the tool did not show the window in " + phase]
                app = None
                for _ in range(50):
                    desktop = pyatspi.Registry.getDesktop(0)
                    app = next((a for a in desktop if a is not None
                                and a.get_process_id() == held.pid), None)
                    if app is not None and app.childCount > 0:
                        break
                    time.sleep(0.1)
                if app is None:
                    skip("the accessibility bus did not register the window")
                failures += ["%s: %s" % (phase, f) for f in check(pyatspi, app)]
            finally:
                stop([held])
        return failures
    finally:
        stop(processes)
        shutil.rmtree(runtime, ignore_errors=True)


def nodes_of(app):
    def all_nodes(node):
        yield node
        for child in node:
            yield from all_nodes(child)
    return list(all_nodes(app[0]))


def status_failures(pyatspi, app, lines):
    """The status area: one container whose lines are accessible one by one, and nothing else,
    no hidden empty line."""
    containers = [node for node in nodes_of(app)
                  if [child.name for child in node] == lines
                  and all(child.getRole() == pyatspi.ROLE_LABEL for child in node)]
    labels = [node.name for node in nodes_of(app) if node.getRole() == pyatspi.ROLE_LABEL]
    if len(containers) != 1:
        return ["no container holds exactly the status lines %r: labels %r" % (lines, labels)]
    return []


def downloading_failures(pyatspi, app):
    failures = []
    window = app[0]
    if window.name != TITLE:
        failures.append("the window is named %r" % window.name)
    nodes = nodes_of(app)
    roles = [node.getRole() for node in nodes]
    if pyatspi.ROLE_IMAGE in roles or pyatspi.ROLE_ICON in roles:
        failures.append("the icon is exposed")
    bars = [node for node in nodes if node.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    if len(bars) != 1 or bars[0].name != "Installation progress":
        failures.append("progress bars: %r" % [bar.name for bar in bars])
    else:
        value = bars[0].queryValue()
        if (value.currentValue, value.maximumValue) != (42.0, 100.0):
            failures.append("the bar reads %s of %s" % (value.currentValue, value.maximumValue))
    return failures + status_failures(
        pyatspi, app, ["Downloading Varnello Basic 2.4.1…", "22 MB of 52 MB"])


def verifying_failures(pyatspi, app):
    return status_failures(pyatspi, app, ["Verifying the installer…"])


def failed_failures(pyatspi, app):
    retry = [node for node in nodes_of(app)
             if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "Retry"]
    return [] if len(retry) == 1 else ["Retry is not offered as one button"]


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "window" and len(sys.argv) == 4:
        failures = check_window(sys.argv[2], sys.argv[3])
    elif mode == "wayland" and len(sys.argv) == 5:
        failures = check_wayland(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "accessibility" and len(sys.argv) == 3:
        failures = check_accessibility(sys.argv[2])
    else:
        print(__doc__)
        return 2
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
