#!/usr/bin/python3
"""Runs the tests' Python tools without starting an interpreter for each call.

Importing openpyxl takes about 0.35 s and scipy.stats about 0.6 s, and a test run calls the
tools some thousand times. One server per build folder imports them once; every call is then a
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
import signal
import socket
import struct
import sys
import time

# Imported before any fork, so that no call pays for them. Nothing here may start threads or
# hold connections a forked child would share; numpy's BLAS is kept to one thread for that.
PRELOADED = ("openpyxl", "scipy.stats", "zipfile", "csv", "json", "xml.etree.ElementTree")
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


def run_tool(argv):
    """Does what `python3 ARGS...` would do in this process, then ends it."""
    import atexit
    import runpy
    import traceback

    args = argv[1:]
    if not args or args[0].startswith("-") and args[0] != "-c":
        os.execv(sys.executable, [sys.executable] + args)  # options the server does not mimic
    code = 0
    try:
        if args[0] == "-c":
            sys.argv = ["-c"] + args[2:]
            sys.path[0] = ""
            exec(compile(args[1], "<string>", "exec"), {"__name__": "__main__"})
        else:
            sys.argv = args
            sys.path[0] = os.path.dirname(os.path.abspath(args[0]))
            runpy.run_path(args[0], run_name="__main__")
    except SystemExit as error:
        code = exit_code(error)
    except BaseException:
        traceback.print_exc()
        code = 1
    try:
        atexit._run_exitfuncs()
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:
        code = code or 120
    os._exit(code)


def handle(conn):
    """One call, in a child of the server: runs the tool in a grandchild and answers with its
    status, so that a tool ending itself with os._exit or a signal is reported as such."""
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    try:
        fds, cwd, argv, env = read_request(conn)
    except (OSError, ValueError) as error:
        print(f"python_server: bad request: {error}", file=sys.stderr)
        os._exit(1)
    runner = os.fork()
    if runner == 0:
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
        run_tool(argv)
    for fd in fds:
        os.close(fd)  # else the caller's pipe would not end when the tool does
    _, status = os.waitpid(runner, 0)
    code = os.waitstatus_to_exitcode(status)
    try:
        conn.sendall(struct.pack("<i", code if code >= 0 else 128 - code))
    except OSError:
        pass  # the caller is gone
    os._exit(0)


def serve(path, listener):
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # the calls' children reap themselves
    while True:
        try:
            conn, _ = listener.accept()
        except InterruptedError:
            continue
        sys.stdout.flush()
        sys.stderr.flush()
        if os.fork() == 0:
            listener.close()
            handle(conn)
        conn.close()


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
        serve(path, listener)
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
