#!/usr/bin/python3
"""The installer and Windows' audio-gateway service, and a running Kestrolune
met by an upgrade and an uninstall, under Wine, in a prefix of its own with a
service named BTAGService of the tests' own (standinservice.exe):

  - the service running at install: recorded under HKLM\\Software\\Kestrolune;
    the installed demo started, taking the service over (disabled as the
    registry's Start value, stopped); an upgrade over the running demo ends it
    as logout does, puts the files back, keeps kestrolune.json and the record,
    and starts the demo again; the uninstall ends that one, removes the files
    and gives the service back: its Start value again, running;
  - the service disabled at install: still disabled after the uninstall;
  - no service at install: recorded as missing, and still none afterwards;
  - the licence texts installed and named in the notice.

    installer-service.py SETUP.exe STANDINSERVICE.exe STAGE PREFIX OUT

Needs an X server ($DISPLAY). Every failed check ends the run with status 1.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP, SERVICE, STAGE, PREFIX, OUT = (os.path.abspath(a) for a in sys.argv[1:6])
WINE = "/usr/lib/wine/wine64"
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEQT_FORCE_STDERR_LOGGING="1")
ENV.pop("WINEPATH", None)
C = os.path.join(PREFIX, "drive_c")
INST = os.path.join(C, "Program Files", "Kestrolune")
DEMO = "C:\\Program Files\\Kestrolune\\kestrolune-demo.exe"
UNINSTALLER = "C:\\Program Files\\Kestrolune\\uninstall.exe"
RECORD = "HKLM\\Software\\Kestrolune"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\BTAGService"
MANUAL, DISABLED, MISSING = 3, 4, 0xFFFFFFFF


def fail(what):
    print("installer-service: FAIL:", what, flush=True)
    sys.exit(1)


def wine(*args, timeout=60):
    # Into a file, not a pipe, which Wine's background processes would hold.
    with tempfile.TemporaryFile("w+") as out:
        done = subprocess.run([WINE, *args], env=ENV, stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                              timeout=timeout)
        out.seek(0)
        done.stdout = out.read().replace("\r", "")
    return done


def wait_for(what, check, seconds=60):
    deadline = time.time() + seconds
    while not check():
        if time.time() > deadline:
            fail(what)
        time.sleep(0.3)


def dword(key, name):
    for line in wine("reg", "query", key, "/v", name).stdout.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == name and words[1] == "REG_DWORD":
            return int(words[2], 16)
    return None


def record():
    return dword(RECORD, "BTAGServiceStart"), dword(RECORD, "BTAGServiceRunning")


def service():
    return dword(SERVICE_KEY, "Start"), state()


def state():
    out = wine("sc", "query", "BTAGService").stdout
    return next((word for word in ("STOPPED", "RUNNING", "PENDING") if word in out), "MISSING")


def running(part):
    """The processes of this prefix whose command line holds part."""
    found = []
    for proc in glob.glob("/proc/[0-9]*"):
        try:
            with open(proc + "/cmdline", "rb") as f:
                cmd = f.read().decode(errors="replace").lower()
            with open(proc + "/environ", "rb") as f:
                ours = ("WINEPREFIX=" + PREFIX).encode() in f.read().split(b"\0")
        except OSError:
            continue
        if ours and part.lower() in cmd:
            found.append(int(proc[6:]))
    return found


def window():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kestrolune$"], capture_output=True).stdout


def install(why):
    print("installer-service: installing,", why, flush=True)
    done = wine(SETUP, "/S", timeout=300)
    if done.returncode != 0:
        fail("the install (%s) ended with %s: %s" % (why, done.returncode, done.stdout))


def uninstall(why):
    print("installer-service: uninstalling,", why, flush=True)
    done = wine(UNINSTALLER, "/S", timeout=120)
    if done.returncode != 0:
        fail("the uninstall (%s) ended with %s: %s" % (why, done.returncode, done.stdout))
    # It goes on from a copy of itself in the Temp folder.
    wait_for("the uninstaller did not end (%s)" % why, lambda: not running("~nsu"), 120)
    if os.path.exists(INST):
        fail("the installation is still there after the uninstall (%s): %s" % (why, os.listdir(INST)))
    if record() != (None, None):
        fail("the record is still there after the uninstall (%s): %s" % (why, record()))


def check_licences():
    folder = os.path.join(INST, "licenses")
    with open(os.path.join(folder, "README.txt"), errors="replace") as f:
        notice = f.read()
    texts = {"LGPL-3.0.txt": "GNU LESSER GENERAL PUBLIC LICENSE", "GPL-3.0.txt": "GNU GENERAL PUBLIC LICENSE",
             "qtbase-copyright.txt": "qtbase", "gcc-runtime-copyright.txt": "GCC RUNTIME LIBRARY EXCEPTION",
             "mingw-w64-copyright.txt": "winpthreads"}
    for name in set(os.listdir(folder)) - {"README.txt"} | set(texts):
        if not os.path.isfile(os.path.join(folder, name)):
            fail("no licenses\\%s" % name)
        with open(os.path.join(folder, name), errors="replace") as f:
            if texts.get(name, "") not in f.read():
                fail("licenses\\%s is not the licence text it should be" % name)
        if name not in notice:
            fail("the notice does not name licenses\\%s" % name)
    for words in ("Qt 5.15.8", "qtbase-opensource-src 5.15.8+dfsg-", "qtdeclarative-opensource-src 5.15.8+dfsg-",
                  "qtquickcontrols2-opensource-src 5.15.8+dfsg-", "scripts/build-qt-windows", "libwinpthread-1.dll",
                  "SourceHanSans-LICENSE.txt"):
        if words not in notice:
            fail("the notice does not say %r:\n%s" % (words, notice))


def upgrade_over_running_demo(config):
    with open(config, "w") as f:
        f.write('{"sim-earbuds-heron":{"tray":true}}\n')
    log = os.path.join(OUT, "old-demo.log")
    with open(log, "w") as out:
        old = subprocess.Popen([WINE, DEMO], cwd=C, env=ENV, stdout=out, stderr=subprocess.STDOUT)
    wait_for("the installed demo showed no window", window, 90)
    # The takeover as it ends on Windows: the start type disabled, stopped.
    wine("reg", "add", SERVICE_KEY, "/v", "Start", "/t", "REG_DWORD", "/d", str(DISABLED), "/f")
    wine("sc", "stop", "BTAGService")
    wait_for("the service did not stop", lambda: state() == "STOPPED")
    # The old version's files, not quite these.
    os.remove(os.path.join(INST, "qml", "resource", "battery", "battery-50.png"))
    with open(os.path.join(INST, "licenses", "README.txt"), "w") as f:
        f.write("an older notice\n")
    install("over the running demo")
    try:
        status = old.wait(10)
    except subprocess.TimeoutExpired:
        fail("the running demo still runs after the upgrade")
    with open(log, errors="replace") as f:
        said = f.read()
    if status != 0 or "SessionEnd: the session ends" not in said:
        fail("the demo did not end as at logout (status %s):\n%s" % (status, said[-2000:]))
    difference = subprocess.run(["diff", "-r", STAGE, INST], capture_output=True, text=True).stdout
    if difference != "Only in %s: uninstall.exe\n" % INST:
        fail("after the upgrade the installed tree is not the new one: " + difference)
    with open(config) as f:
        if json.load(f).get("sim-earbuds-heron", {}).get("tray") is not True:
            fail("kestrolune.json lost the choice")
    if record() != (MANUAL, 1):
        fail("the upgrade recorded the service again: %s" % (record(),))
    wait_for("the upgrade did not start the demo again", lambda: running("kestrolune-demo.exe"), 60)
    wait_for("the demo started again shows no window", window, 90)


def main():
    os.makedirs(OUT, exist_ok=True)
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=ENV, stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", PREFIX], check=True)
    subprocess.run([os.path.join(HERE, "wine-prefix"), PREFIX], check=True)
    # The service lives as long as the prefix's wineserver: keep it running.
    subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=ENV, check=True)
    try:
        homes = [h for h in glob.glob(os.path.join(C, "users", "*")) if not h.endswith("Public")]
        if len(homes) != 1:
            fail("no single Wine user: %s" % homes)
        config = os.path.join(homes[0], "kestrolune.json")
        binary = "Z:" + SERVICE.replace("/", "\\")
        wine("sc", "create", "BTAGService", "binPath=", binary)
        wine("sc", "start", "BTAGService")
        wait_for("the stand-in service did not start", lambda: state() == "RUNNING")

        install("the service running")
        if record() != (MANUAL, 1):
            fail("the running, manual service was recorded as %s" % (record(),))
        check_licences()
        upgrade_over_running_demo(config)
        uninstall("the demo running")
        if running("kestrolune-demo.exe"):
            fail("the demo still runs after the uninstall")
        if service() != (MANUAL, "RUNNING"):
            fail("the service was not given back: Start, state %s" % (service(),))
        if not os.path.exists(config):
            fail("the uninstall took kestrolune.json")

        wine("sc", "stop", "BTAGService")
        wait_for("the service did not stop", lambda: state() == "STOPPED")
        wine("sc", "delete", "BTAGService")
        wine("sc", "create", "BTAGService", "binPath=", binary, "start=", "disabled")
        install("the service disabled")
        if record() != (DISABLED, 0):
            fail("the disabled service was recorded as %s" % (record(),))
        uninstall("the service disabled")
        if service() != (DISABLED, "STOPPED"):
            fail("the disabled service changed: Start, state %s" % (service(),))

        wine("sc", "delete", "BTAGService")
        wait_for("the stand-in service is still there", lambda: state() == "MISSING")
        install("no service")
        if record() != (MISSING, 0):
            fail("the missing service was recorded as %s" % (record(),))
        uninstall("no service")
        if state() != "MISSING":
            fail("the uninstall made a service")
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=ENV, stderr=subprocess.DEVNULL)
    print("installer-service: PASS", flush=True)


if __name__ == "__main__":
    main()
