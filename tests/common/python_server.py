#!/usr/bin/python3
"""Runs the tests' Python tools without starting an interpreter for each call.

Importing openpyxl takes about 0.35 s and scipy.stats about 0.6 s, and a test run calls the
tools some five hundred times. One server per build folder imports them once; every call is then a
process forked from it, with the caller's standard streams (passed over the socket), folder,
environment and arguments, so a tool cannot tell it from `/usr/bin/python3 TOOL ARGS...`.

    python_server.py start SOCKET PIDFILE   start the server and return once it answers
    python_server.py stop SOCKET PIDFILE    stop it and everything it started

A request is one message: a 4-byte little-endian length, then NUL-terminated strings (the
folder, the number of arguments, the arguments, then the environment), with the caller's
stdin, stdout and stderr attached. The answer is the call's exit status as 4 bytes: its exit
code, or 128 + the signal that ended it. external_tools.cpp is the client.
"""

import gc
import importlib
import os
import selectors
import signal
import socket
import struct
import sys
import time

# Imported before any fork, so that no call pays for them. Nothing here may start threads or
# hold connections a forked child would share; numpy's BLAS is kept to one thread for that.
PRELOADED = ("openpyxl", "scipy.stats", "zipfile", "csv", "json", "xml.etree.ElementTree", "glob",
             "shutil", "subprocess", "tempfile", "fcntl", "traceback")
MAX_REQUEST = 1 << 20


def preload():
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    for name in PRELOADED:
        try:
            importlib.import_module(name)
        except ImportError:
            pass  # a tool that needs it reports that itself, as it would when started alone
    # The collector of a forked call would otherwise walk, and so copy, every page of them.
    gc.collect()
    gc.freeze()


def read_request(conn):
    data, fds, _, _ = socket.recv_fds(conn, 65536, 3)
    if len(fds) != 3:
        raise ValueError("a request carries three descriptors")
    body = bytearray(data)
    length = None
    while length is None or len(body) < length:
        if length is None and len(body) >= 4:
            (length,) = struct.unpack("<I", body[:4])
            del body[:4]
            if length > MAX_REQUEST:
                raise ValueError("request too long")
            continue
        more = conn.recv(65536)
        if not more:
            raise ValueError("request cut short")
        body += more
    fields = bytes(body).split(b"\0")[:-1]
    cwd = os.fsdecode(fields[0])
    argc = int(fields[1])
    argv = [os.fsdecode(f) for f in fields[2 : 2 + argc]]
    env = {}
    for entry in fields[2 + argc :]:
        key, sep, value = entry.partition(b"=")
        if sep:
            env[os.fsdecode(key)] = os.fsdecode(value)
    return fds, cwd, argv, env


def exit_code(error):
    code = error.code
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1


def compiled_script(argv, cache):
    """The code of the script a call runs, compiled once per server and version of the file;
    None for `-c` and options, or a script that cannot be read or does not compile."""
    if len(argv) < 2 or argv[1].startswith("-"):
        return None
    path = os.path.abspath(argv[1])
    try:
        stat = os.stat(path)
        key = (stat.st_mtime_ns, stat.st_size)
        if cache.get(path, (None,))[0] != key:
            with open(path, "rb") as source:
                cache[path] = (key, compile(source.read(), path, "exec"))
        return cache[path][1]
    except (OSError, SyntaxError, ValueError):
        return None


def run_tool(argv, code):
    """Does what `python3 ARGS...` would do in this process, then ends it."""
    import atexit
    import traceback
    import types

    args = argv[1:]
    # Options the server does not mimic, and a script it could not read or compile: the
    # interpreter itself reports them in its own words.
    if not args or (args[0] != "-c" and (args[0].startswith("-") or code is None)):
        os.execv(sys.executable, [sys.executable] + args)
    status = 0
    main = types.ModuleType("__main__")
    sys.modules["__main__"] = main
    try:
        if args[0] == "-c":
            sys.argv = ["-c"] + args[2:]
            sys.path[0] = ""
            code = compile(args[1], "<string>", "exec")
        else:
            sys.argv = args
            main.__file__ = os.path.abspath(args[0])
            sys.path[0] = os.path.dirname(main.__file__)
        exec(code, main.__dict__)
    except SystemExit as error:
        status = exit_code(error)
    except BaseException as error:
        # Without this function's own frame, as the interpreter prints it.
        traceback.print_exception(type(error), error, error.__traceback__.tb_next)
        status = 1
    try:
        atexit._run_exitfuncs()
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:
        status = status or 120
    os._exit(status)


def start_call(listener, calls, closed_in_calls, scripts):
    """Reads one request and forks the process that runs it; the server answers with its
    status once it ends, so that a tool ending itself with os._exit or a signal is reported as
    such."""
    conn, _ = listener.accept()
    conn.settimeout(10)  # a caller that never finishes its request must not hold the server
    try:
        fds, cwd, argv, env = read_request(conn)
    except (OSError, ValueError) as error:
        print(f"python_server: bad request: {error}", file=sys.stderr, flush=True)
        conn.close()
        return
    code = compiled_script(argv, scripts)
    runner = os.fork()
    if runner == 0:
        signal.set_wakeup_fd(-1)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        for other in [listener, *closed_in_calls, *calls.values()]:
            other.close()
        conn.close()
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            os.close(fd)
        try:
            os.chdir(cwd)
        except OSError as error:
            print(f"python_server: {cwd}: {error.strerror}", file=sys.stderr)
            os._exit(1)
        os.environ.clear()
        os.environ.update(env)
        run_tool(argv, code)
    for fd in fds:
        os.close(fd)  # else the caller's pipe would not end when the tool does
    calls[runner] = conn


def answer_ended_calls(calls):
    while calls:
        try:
            runner, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if runner == 0:
            return
        conn = calls.pop(runner, None)
        if conn is None:
            continue
        code = os.waitstatus_to_exitcode(status)
        try:
            conn.sendall(struct.pack("<i", code if code >= 0 else 128 - code))
        except OSError:
            pass  # the caller is gone
        conn.close()


def serve(listener):
    # A child's end wakes the loop through this pair, as a signal handler may not do the work.
    wake_read, wake_write = socket.socketpair()
    wake_read.setblocking(False)
    wake_write.setblocking(False)
    signal.set_wakeup_fd(wake_write.fileno())
    signal.signal(signal.SIGCHLD, lambda *_: None)
    calls = {}
    scripts = {}
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    selector.register(wake_read, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                sys.stdout.flush()
                sys.stderr.flush()
                start_call(listener, calls, (wake_read, wake_write), scripts)
            else:
                try:
                    while wake_read.recv(4096):
                        pass
                except BlockingIOError:
                    pass
        answer_ended_calls(calls)


def start(path, pidfile):
    stop(path, pidfile, quiet=True)
    ready_read, ready_write = os.pipe()
    if os.fork() == 0:
        os.close(ready_read)
        os.setsid()  # its own group, so that stop ends every call still running
        # The server's own complaints (a request it cannot read) go beside its pid file.
        devnull = os.open(os.devnull, os.O_RDWR)
        log = os.open(pidfile + ".log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        for fd, target in ((devnull, 0), (devnull, 1), (log, 2)):
            os.dup2(fd, target)
        preload()
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        listener.bind(path)
        os.chmod(path, 0o600)
        listener.listen(128)
        with open(pidfile, "w") as out:
            out.write(str(os.getpid()))
        os.write(ready_write, b"1")
        os.close(ready_write)
        serve(listener)
    os.close(ready_write)
    ready = os.read(ready_read, 1)
    if ready != b"1":
        print("python_server: the server did not start", file=sys.stderr)
        return 1
    print(f"python_server: serving on {path}")
    return 0


def running(pid):
    """Whether the process is alive: a zombie no one reaps (as in a container whose first
    process does not) counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            return source.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def stop(path, pidfile, quiet=False):
    try:
        with open(pidfile) as source:
            pid = int(source.read())
    except (OSError, ValueError):
        pid = 0
    if pid > 0:
        try:
            os.killpg(pid, signal.SIGTERM)
            for _ in range(50):
                if not running(pid):
                    break
                time.sleep(0.1)
            else:
                os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for leftover in (path, pidfile, pidfile + ".log"):
        try:
            os.unlink(leftover)
        except FileNotFoundError:
            pass
    if not quiet:
        print("python_server: stopped")
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("start", "stop"):
        print("usage: python_server.py start|stop SOCKET PIDFILE", file=sys.stderr)
        return 2
    action, path, pidfile = sys.argv[1:]
    return start(path, pidfile) if action == "start" else stop(path, pidfile)


if __name__ == "__main__":
    sys.exit(main())
