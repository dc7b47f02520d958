#!/usr/bin/python3
"""kestrolune.exe on Windows' Bluetooth as a stand-in bthprops.cpl gives it
(one radio, a paired and connected headset offering hands-free, a phone
Windows only remembers), beside a stand-in BTAGService that Windows starts
after Kestrolune did (its trigger start) and then stops. Wine's trace of Winsock
(WINEDEBUG=trace+winsock) is the witness of every RFCOMM socket the program
opens: socket(AF_BTH) still fails under Wine, but is seen being tried.

    bluetooth.py <kestrolune.exe> <standinservice.exe> <Wine prefix>

Checks: the headset is linked while the service is stopped; while it runs,
no hands-free connection is tried and the headset's row carries the advice;
once it stops, one is tried within a few seconds; the phone gets no row; the end of the session ends the program
with 0. Every failed check ends the run with status 1.
"""
import json
import os
import shutil
import subprocess
import sys
import time

from winetest import WineTest, read, windows_named

HERE = os.path.dirname(os.path.abspath(__file__))
EXE, SERVICE, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])
OUT = os.path.join(os.path.dirname(EXE), "windows-bluetooth")
ENV = dict(os.environ, WINEPREFIX=PREFIX)
HEADSET = "Bluetooth#Bluetooth00:1a:7d:da:71:13-e8:ab:fa:12:34:56"
PHONE = "0a:0b:0c:0d:0e:0f"
RFCOMM_SOCKET = "socket af=32 type=1 protocol=3"  # AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM


T = WineTest("bluetooth", PREFIX)
fail, wine, state, wait_for = T.fail, T.wine, T.service_state, T.wait_for


def main():
    os.makedirs(OUT, exist_ok=True)
    shutil.rmtree(PREFIX, ignore_errors=True)
    subprocess.run([os.path.join(HERE, "wine-prefix"), PREFIX], check=True)
    subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=ENV, check=True)  # services live with it
    try:
        run()
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=ENV)
    print("bluetooth: PASS", flush=True)


def run():
    created = wine("sc", "create", "BTAGService", "binPath=", "Z:" + SERVICE.replace("/", "\\"))
    if created.returncode != 0:
        fail("sc create: " + created.stdout)
    homes = [h for h in os.listdir(os.path.join(PREFIX, "drive_c", "users")) if h != "Public"]
    with open(os.path.join(PREFIX, "drive_c", "users", homes[0], "kestrolune.json"), "w") as f:
        json.dump({HEADSET: {"tray": False, "listen": True}}, f)

    log = os.path.join(OUT, "run.log")
    env = dict(ENV, WINEDEBUG="trace+winsock", WINEDLLOVERRIDES="mscoree,mshtml=;bthprops.cpl=n")
    with open(log, "w") as out:
        process = subprocess.Popen([os.path.join(HERE, "wine-run"), EXE], cwd=OUT, env=env, stdout=out,
                                   stderr=subprocess.STDOUT)
    try:
        check(process, log)
    finally:
        if process.poll() is None:
            process.kill()


def connections(log):
    return read(log).count(RFCOMM_SOCKET)


def check(process, log):
    # The service stopped at start: no prompt, and the headset is linked.
    wait_for("no window", lambda: windows_named("^Kestrolune$"), 60)
    wait_for("no connection while the service is stopped:\n" + read(log)[-3000:], lambda: connections(log), 30)
    wait_for("the headset has no row:\n" + read(log)[-3000:], lambda: "registerToIndex " + HEADSET in read(log))

    # Windows starts its gateway later (a trigger start): the row's advice,
    # and no connection over several scan cycles.
    wine("sc", "start", "BTAGService")
    wait_for("the stand-in service did not start", lambda: state() == "RUNNING")

    def advised():
        return any(line.startswith("slot_recvErrorMsg:") and HEADSET in line
                   and "Windows' own hands-free audio service (BTAGService)" in line
                   for line in read(log).splitlines())
    wait_for("no advice on the headset's row:\n" + read(log)[-3000:], advised, 15)
    held = connections(log)
    time.sleep(10)
    subprocess.run(["import", "-window", "root", os.path.join(OUT, "held.png")])
    if connections(log) != held:
        fail("a hands-free connection was tried while BTAGService holds the channel")

    # Once it stops, a connection within a few seconds.
    wine("sc", "stop", "BTAGService")
    stopped = time.time()
    wait_for("no connection after the service stopped:\n" + read(log)[-3000:], lambda: connections(log) > held, 10)
    print("bluetooth: a connection %.1f s after the service stopped" % (time.time() - stopped), flush=True)
    if PHONE in read(log):
        fail("the phone Windows only remembers got a row:\n" + read(log)[-3000:])

    # The end of the session, once the stand-in service's process is gone.
    wait_for("the stand-in service did not stop", lambda: state() == "STOPPED")
    try:
        wine("wineboot", "--end-session")
        status = process.wait(30)
    except subprocess.TimeoutExpired:
        fail("the session did not end (the program %s):\n%s"
             % ("still runs" if process.poll() is None else "ended", read(log)[-3000:]))
    if status != 0:
        fail("the program ended with %s" % status)


if __name__ == "__main__":
    main()
