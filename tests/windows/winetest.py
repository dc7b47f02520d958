"""What the Wine tests share: Wine's commands run into files (never pipes:
Wine's background processes, started by the first call, would hold a pipe
open long after the call returned), the stand-in BTAGService's state,
waiting for a condition, the visible X windows of a name, and a log's text.
Every failed check ends the run with status 1 after "<name>: FAIL:"."""
import os
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"


class WineTest:
    def __init__(self, name, prefix):
        self.name = name
        self.env = dict(os.environ, WINEPREFIX=prefix)

    def fail(self, what):
        print("%s: FAIL:" % self.name, what, flush=True)
        sys.exit(1)

    def wine(self, *args):
        with tempfile.TemporaryFile("w+") as out:
            done = subprocess.run([WINE, *args], env=dict(self.env, WINEDEBUG="-all"), stdout=out, stderr=out,
                                  stdin=subprocess.DEVNULL, timeout=60)
            out.seek(0)
            done.stdout = out.read()
        return done

    def service_state(self):
        out = self.wine("sc", "query", "BTAGService").stdout
        for word in ("STOPPED", "RUNNING", "PENDING"):
            if word in out:
                return word
        return "MISSING"

    def wait_for(self, what, check, seconds=30):
        deadline = time.time() + seconds
        while not check():
            if time.time() > deadline:
                self.fail(what)
            time.sleep(0.3)


def windows_named(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                          text=True).stdout.split()


def read(path):
    with open(path, errors="replace") as f:
        return f.read()
