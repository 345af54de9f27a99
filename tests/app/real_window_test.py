#!/usr/bin/python3
"""The installer window on a real X server (Xvfb).

  real_window_test.py window TOOL OUTPUT    photographs every phase with TOOL into OUTPUT and
                                            checks the window's size hints, title and titlebar
  real_window_test.py accessibility TOOL    reads the window through AT-SPI, as a screen reader

Exits 77 (skipped) when a piece of the environment cannot start, saying which.
"""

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


def tool_environment(**settings):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", **settings)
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
                       if '"Install Varnello Basic"' in line), None)
        if window is None:
            return ["no window is named \"Install Varnello Basic\""]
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
            # Left of the two controls the titlebar is one flat colour: no title text is drawn.
            strip = {rows[y][x] for y in range(TITLEBAR) for x in range(WIDTH - 60)}
            if strip != {BACKGROUND}:
                failures.append("%s: the titlebar shows more than its background: %s"
                                % (phase, sorted(strip)[:4]))
    finally:
        stop(processes)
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
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        processes.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            skip("the session D-Bus did not start")
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime,
                          DISPLAY=display)
        processes.append(subprocess.Popen([launcher, "--launch-immediately"],
                                          stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        try:
            import pyatspi
        except ImportError:
            skip("python3-pyatspi is not installed")
        env = tool_environment(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        held = subprocess.Popen([tool, "--hold", "downloading"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        processes.append(held)
        if held.stdout.readline().strip() != "shown":
            return ["the tool did not show the window"]

        app = None
        for _ in range(50):
            desktop = pyatspi.Registry.getDesktop(0)
            app = next((a for a in desktop if a is not None
                        and a.name == os.path.basename(tool)), None)
            if app is not None and app.childCount > 0:
                break
            time.sleep(0.1)
        if app is None:
            skip("the accessibility bus did not register the window")
        return accessibility_failures(pyatspi, app)
    finally:
        stop(processes)
        shutil.rmtree(runtime, ignore_errors=True)


def accessibility_failures(pyatspi, app):
    failures = []

    def all_nodes(node):
        yield node
        for child in node:
            yield from all_nodes(child)

    window = app[0]
    if window.name != "Install Varnello Basic":
        failures.append("the window is named %r" % window.name)
    nodes = list(all_nodes(window))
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
    # The status area: one container whose lines are accessible one by one.
    lines = ["Downloading Varnello Basic 2.4.1…", "22 MB of 52 MB"]
    containers = [node for node in nodes
                  if [child.name for child in node] == lines
                  and all(child.getRole() == pyatspi.ROLE_LABEL for child in node)]
    if len(containers) != 1:
        failures.append("no container holds exactly the status lines %r" % lines)
    if any(node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "Retry" for node in nodes):
        failures.append("Retry is exposed while downloading")
    return failures


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "window" and len(sys.argv) == 4:
        failures = check_window(sys.argv[2], sys.argv[3])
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
