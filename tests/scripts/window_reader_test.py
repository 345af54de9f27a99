#!/usr/bin/python3
"""scripts/window-reader against the real installer window (the window-shots tool holding the
downloading phase), in German: the progress bar is found by its role whatever the language, and a
window that closes while it is read gives one plain line, never a traceback, and a capture that
hangs is cut at its bound.

  window_reader_test.py TOOL READER      run inside `desktop-session --display`
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import time


def hold(tool):
    env = dict(os.environ, LANG="de_DE.UTF-8", LANGUAGE="de")
    env.pop("LC_ALL", None)
    held = subprocess.Popen([tool, "--hold", "downloading"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    if held.stdout.readline().strip() != "shown":
        held.kill()
        raise SystemExit("FAILED: the tool did not show the window")
    return held


def read_with(reader, pid):
    """The reader's JSON for `pid`, once the window is on the accessibility bus."""
    for _ in range(100):
        run = subprocess.run(["/usr/bin/python3", reader, str(pid)], capture_output=True,
                             text=True)
        if run.returncode == 0:
            return json.loads(run.stdout)
        time.sleep(0.1)
    raise SystemExit("FAILED: the reader found no window: %s" % run.stderr)


def load(reader):
    sys.dont_write_bytecode = True
    loader = importlib.machinery.SourceFileLoader("window_reader", reader)
    spec = importlib.util.spec_from_loader("window_reader", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tool, reader = sys.argv[1:]
    failures = []

    held = hold(tool)
    try:
        state = read_with(reader, held.pid)
        if state["title"] == "Install Varnello Basic":
            failures.append("the window is not in German, so this shows nothing: %r" % state)
        progress = state.get("progress")
        if not progress or progress.get("value") != 42.0:
            failures.append("the progress bar of the German window reads %r" % progress)
    finally:
        held.kill()
        held.wait()

    # The window found, then gone before it is read, as when an installer quits mid-read.
    held = hold(tool)
    read_with(reader, held.pid)
    module = load(reader)
    found = module.window_of

    def found_then_closed(pid):
        window = found(pid)
        held.send_signal(signal.SIGKILL)
        held.wait()
        time.sleep(0.5)
        return window

    module.window_of = found_then_closed
    sys.argv = [reader, str(held.pid)]
    errors, output = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(output):
        try:
            status = module.main()
        except Exception as error:  # what a traceback would have shown
            status = "raised %r" % error
    lines = errors.getvalue().splitlines()
    if status != 3 or len(lines) > 1 or output.getvalue():
        failures.append("a window closed while read: status %r, output %r, errors %r"
                        % (status, output.getvalue(), lines))

    # A capture that never ends, as `import` once hung on a window that had gone: the reader cuts
    # it at its bound and goes on.
    held = hold(tool)
    read_with(reader, held.pid)
    module = load(reader)
    module.CAPTURE_SECONDS = 1
    with tempfile.TemporaryDirectory() as folder:
        hanging = os.path.join(folder, "import")
        with open(hanging, "w") as file:
            file.write("#!/bin/sh\nexec sleep 600\n")
        os.chmod(hanging, 0o755)
        path = os.environ["PATH"]
        os.environ["PATH"] = folder + os.pathsep + path
        try:
            start = time.monotonic()
            shot = module.screenshot(held.pid, os.path.join(folder, "shot.png"))
            took = time.monotonic() - start
        finally:
            os.environ["PATH"] = path
            held.kill()
            held.wait()
    if shot or took > 5:
        failures.append("a capture that hangs: screenshot gave %r after %.1f s" % (shot, took))

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
