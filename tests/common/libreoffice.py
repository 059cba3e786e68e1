#!/usr/bin/python3
"""LibreOffice for the compatibility tests.

Starting soffice costs seconds per call, most of a check's time. So ctest starts one office per
build folder (the fixture commands `start` and `stop` below) and hands its pipe name to the
tests in BELVORA_LO_PIPE; conversions then go through that office over UNO (Debian's
python3-uno). A test run on its own, without the variable, or an office that no longer answers,
falls back to one soffice per call, as slow as before but with the same results."""

import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time

PIPE_VARIABLE = "BELVORA_LO_PIPE"

# How long the office may take to answer on its pipe after starting (a first start with a new
# profile on a loaded machine takes tens of seconds).
START_SECONDS = 180

# How long one conversion through the office may take before the process gives up: a call the
# office never answers would otherwise hold the test until ctest's timeout.
CONVERT_SECONDS = 300


def _have_uno():
    try:
        import uno  # noqa: F401
        return True
    except ImportError:
        return False


def _connect(pipe, seconds):
    """The office's desktop on `pipe`, or None if nothing answers within `seconds`."""
    if not _have_uno():
        return None
    import uno
    from com.sun.star.connection import NoConnectException

    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + seconds
    while True:
        try:
            context = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return context.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.Desktop", context)
        except NoConnectException:
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.1)


def _property(name, value):
    from com.sun.star.beans import PropertyValue

    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def _convert_in_office(desktop, paths, outdir, extension, filter_name, filter_options):
    import uno

    for path in paths:
        try:
            document = desktop.loadComponentFromURL(
                uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                (_property("Hidden", True), _property("ReadOnly", True)))
        except Exception as error:  # a file the office cannot open yields no output, as below
            sys.stderr.write("LibreOffice could not open %s: %s\n" % (path, error))
            continue
        if document is None:
            sys.stderr.write("LibreOffice could not open %s\n" % path)
            continue
        try:
            base = os.path.splitext(os.path.basename(path))[0]
            target = os.path.join(os.path.abspath(outdir), base + "." + extension)
            arguments = [_property("FilterName", filter_name)]
            if filter_options:
                arguments.append(_property("FilterOptions", filter_options))
            document.storeToURL(uno.systemPathToFileUrl(target), tuple(arguments))
        finally:
            try:
                document.close(True)
            except Exception:
                document.dispose()


def convert(profile, paths, outdir, extension, filter_name, filter_options=""):
    """Writes each of `paths` into `outdir` as `extension` through the filter, as
    `soffice --convert-to` does: a file that cannot be opened yields nothing, a CSV export of
    every sheet (option 12 = -1) one file per sheet named base-Sheet.csv."""
    pipe = os.environ.get(PIPE_VARIABLE)
    if pipe:
        # One conversion at a time: two clients loading documents into one office at once can
        # leave both waiting for ever. The lock goes with the process.
        with open(os.path.join(tempfile.gettempdir(), pipe + ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            desktop = _connect(pipe, 0)
            if desktop is not None:
                # A call the office never answers blocks in the bridge, where no Python handler
                # runs: the default action of the alarm ends the process, and the test fails.
                signal.signal(signal.SIGALRM, signal.SIG_DFL)
                signal.alarm(CONVERT_SECONDS)
                _convert_in_office(desktop, paths, outdir, extension, filter_name,
                                   filter_options)
                signal.alarm(0)
                return
    target = ":".join(part for part in (extension, filter_name, filter_options) if part)
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless",
                    "--convert-to", target, "--outdir", outdir] + list(paths),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)


def _have_soffice():
    return any(os.access(os.path.join(d, "soffice"), os.X_OK)
               for d in ("/usr/bin", "/usr/local/bin", "/bin"))


def start(pipe, profile, pid_file):
    """Starts the shared office and waits until it answers; without soffice there is nothing to
    start and the tests skip as they always did."""
    if not _have_soffice():
        print("soffice is not installed; the compatibility tests will skip")
        return 0
    if not _have_uno():
        print("python3-uno is missing; each check starts soffice of its own")
        return 0
    if _connect(pipe, 0) is not None:
        print("an office already answers on %s" % pipe)
        return 0
    office = subprocess.Popen(
        ["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
         "--invisible", "--nologo", "--norestore", "--nodefault",
         "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    with open(pid_file, "w") as f:
        f.write("%d\n" % office.pid)
    if _connect(pipe, START_SECONDS) is None:
        _stop_group(office.pid)
        print("LibreOffice did not answer on %s within %d s" % (pipe, START_SECONDS))
        return 1
    print("LibreOffice answers on %s (process group %d)" % (pipe, office.pid))
    return 0


def _group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _stop_group(group):
    for sig, seconds in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + seconds
        while _group_alive(group) and time.monotonic() < deadline:
            time.sleep(0.1)


def stop(pipe, pid_file):
    desktop = _connect(pipe, 0)
    if desktop is not None:
        try:
            desktop.terminate()
        except Exception:  # the bridge goes down with the office while the call returns
            pass
    try:
        with open(pid_file) as f:
            group = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    deadline = time.monotonic() + 20
    while _group_alive(group) and time.monotonic() < deadline:
        time.sleep(0.1)
    _stop_group(group)
    os.unlink(pid_file)
    return 0


def exit_now(status):
    """Ends the process without the interpreter's teardown, in which the UNO bridge can crash."""
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "start":
        exit_now(start(args[0], args[1], args[2]))
    elif command == "stop":
        exit_now(stop(args[0], args[1]))
    raise SystemExit("usage: libreoffice.py start PIPE PROFILE PIDFILE | stop PIPE PIDFILE")
