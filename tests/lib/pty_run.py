#!/usr/bin/python3
"""Runs a command on a pseudo-terminal, types into it when asked, and relays
what the terminal shows to standard output (CR LF turned into LF).

Usage: pty_run.py [--timeout SECONDS] STEP... -- COMMAND [ARG...]
Steps, in order:
  --expect TEXT   wait until TEXT has been shown (after the previous match)
  --send BYTES    write BYTES to the terminal as typed
  --type VALUE    wait for a hidden-input prompt and for echo to be off, then type VALUE and Enter
Exits with the command's status (128+N for signal N); 124 when the command
neither ended nor did what a step waits for within the time limit (default
30 s for the whole run; it is then killed); 125 when it ended first.
"""
import os
import pty
import select
import signal
import sys
import termios
import time

PROMPT = "(Input hidden): ".encode()


def main():
    args = sys.argv[1:]
    steps, timeout = [], 30.0
    while args and args[0] != "--":
        opt = args.pop(0)
        if not args:
            sys.exit(f"pty_run: {opt} needs a value")
        val = os.fsencode(args.pop(0))
        if opt == "--timeout":
            timeout = float(val)
        elif opt in ("--expect", "--send", "--type"):
            steps.append((opt, val))
        else:
            sys.exit(f"pty_run: unknown option {opt}")
    cmd = args[1:]
    if not cmd:
        sys.exit("pty_run: no command given")

    pid, fd = pty.fork()
    if pid == 0:
        try:
            # As a terminal session starts it. An ignored or blocked signal
            # stays so through exec, and a runner may hand either down (nohup
            # ignores SIGHUP, a plain & SIGINT): marvik keeps such a signal
            # ignored, so the tests that interrupt it would hang.
            for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE,
                        signal.SIGTERM):
                signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)

    shown = bytearray()
    seen = 0  # the part of `shown` that earlier --expect steps consumed
    deadline = time.monotonic() + timeout
    eof = False

    def pump(wait):
        nonlocal eof
        if eof:
            return
        ready, _, _ = select.select([fd], [], [], wait)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if data:
                shown.extend(data)
            else:
                eof = True

    def give_up(what):
        sys.stdout.buffer.write(bytes(shown).replace(b"\r\n", b"\n"))
        sys.stdout.flush()
        if eof:
            sys.stderr.write(f"pty_run: the command ended while waiting for {what}\n")
            status = 125
        else:
            sys.stderr.write(f"pty_run: timed out after {timeout:g} s waiting for {what}\n")
            os.kill(pid, 9)
            status = 124
        os.waitpid(pid, 0)
        sys.exit(status)

    def wait_for(text):
        nonlocal seen
        while True:
            at = shown.find(text, seen)
            if at >= 0:
                seen = at + len(text)
                return
            if eof or time.monotonic() > deadline:
                give_up(repr(text.decode(errors="replace")))
            pump(0.05)

    def echo_off():
        # The master side reads the terminal's settings; the prompt is written
        # before echo is switched off, so typing too early would be echoed.
        # No giving up after a while: typing into an echoing terminal would
        # show the value, on a slow machine only.
        while True:
            try:
                if not termios.tcgetattr(fd)[3] & termios.ECHO:
                    return
            except termios.error:
                pass
            if eof or time.monotonic() > deadline:
                give_up("the echo to go off")
            pump(0.02)

    for opt, val in steps:
        if opt == "--expect":
            wait_for(val)
        elif opt == "--send":
            os.write(fd, val)
        else:
            wait_for(PROMPT)
            echo_off()
            os.write(fd, val + b"\n")

    while not eof:
        if time.monotonic() > deadline:
            give_up("the end of its output")
        pump(0.1)
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(bytes(shown).replace(b"\r\n", b"\n"))
    sys.stdout.flush()
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
