"""Command calls whose answers come late, through the window: the test build of the desktop
program under WebKitWebDriver, with a stand-in pairing tool that takes its time. The calls of a
round overlap and are started further apart than WebKit keeps the context of a script message
while no other message comes, so each call's value has a context that WebKit lets go before the
call is answered. Every call gets its answer and the window lives through all of them. Last,
calls still waiting when the window is closed: their answers are dropped, and the program ends
with code 0.

With VALGRIND set to valgrind's path the program runs under its memory checker, with WebKit's
allocator handing every block to the system's, so that a read of memory already freed is seen
even where it happens not to crash; any such use fails the test.
   late_answers.py BUILD_DIR ARTIFACT_DIR   (inside a display and a private session bus)"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_processes import free_port, log, start, stop_all, wait_for  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

BUILD = Path(sys.argv[1]).resolve()
ARTIFACTS = Path(sys.argv[2]).resolve()
RUN = ARTIFACTS / "run"
APP = RUN / "app"
TOOLS = APP / "resources" / "lib"
HOME = RUN / "home"
DATA = HOME / "data" / "app.brevano.dravin"
STATUS = RUN / "exit-status"
UDID = "00008030-00000000000000AA"

ROUNDS = int(os.environ.get("DRAVIN_LATE_ROUNDS", "2"))
CALLS = int(os.environ.get("DRAVIN_LATE_CALLS", "3"))
# WebKitGTK lets the context go after ten seconds without a message.
SPACING_S = float(os.environ.get("DRAVIN_LATE_SPACING_S", "11"))
PAIRING_MS = int(os.environ.get("DRAVIN_LATE_PAIRING_MS", "25000"))
VALGRIND = os.environ.get("VALGRIND", "")
TRUSTED = "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить»."


def set_up_world():
    shutil.rmtree(RUN, ignore_errors=True)
    for folder in (TOOLS, HOME / "config", HOME / "cache", HOME / "run", DATA):
        folder.mkdir(parents=True)
    os.chmod(HOME / "run", 0o700)
    os.chmod(DATA, 0o700)
    shutil.copy2(BUILD / "dravin-automation", APP / "dravin")
    # The driver starts this one: it runs the program and keeps how it ended.
    watched = APP / "dravin-watched"
    checker = ""
    if VALGRIND:
        checker = (f'Malloc=1 "{VALGRIND}" --tool=memcheck --error-limit=no --num-callers=30 '
                   f'--log-file="{ARTIFACTS}/memcheck.%p.log"')
    watched.write_text(f'#!/bin/bash\n{checker} "{APP / "dravin"}" "$@"\necho $? > "{STATUS}"\n')
    watched.chmod(0o755)
    for tool in ("ipatool", "idevicepair", "ideviceinfo", "ideviceinstaller", "idevice_id"):
        (TOOLS / tool).symlink_to(BUILD / "dravin-fake-tool")
    (TOOLS / "anisette").write_text("")
    info = [{"out": line} for line in ("DeviceName: iPhone", "ProductType: iPhone15,2", "ProductVersion: 17.2.1",
                                       "UniqueDeviceID: " + UDID)]
    script = {
        "idevicepair": [{"when": ["pair"], "steps": [{"sleep_ms": PAIRING_MS},
                                                     {"out": f"SUCCESS: Paired with device {UDID}"}]},
                        {"when": ["list"], "steps": [{"out": UDID}]}],
        "ideviceinfo": [{"steps": info}],
        "ideviceinstaller": [{"steps": [], "exit": 1}],
        "ipatool": [{"when": ["auth", "info"], "steps": [{"auth_info": True}]}],
    }
    (TOOLS / "fake_tools.json").write_text(json.dumps(script, ensure_ascii=False, indent=1))
    (DATA / "settings.json").write_text(json.dumps({
        "downloads_dir": str(HOME / "Загрузки"), "exports_dir": "", "theme": "dark", "auto_update": False,
        "detailed_errors": False, "ipatool_keychain_mode": "random", "ipatool_keychain_passphrase": None,
        "selected_device_udid": UDID}, ensure_ascii=False, indent=2))
    os.environ.update({
        "HOME": str(HOME), "XDG_DATA_HOME": str(HOME / "data"), "XDG_CONFIG_HOME": str(HOME / "config"),
        "XDG_CACHE_HOME": str(HOME / "cache"), "XDG_RUNTIME_DIR": str(HOME / "run"),
        "DRAVIN_TEST_TRACE": str(ARTIFACTS / "trace.log"), "GDK_BACKEND": "x11",
        # Nothing listens there: the catalogue fails at once instead of reaching a real host.
        "DRAVIN_TEST_SERVICE_URL": "https://127.0.0.1:1/dravin",
    })


def start_stand_ins():
    keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"pw",
                             capture_output=True, timeout=20)
    if keyring.returncode != 0:
        raise AssertionError("the keyring did not start: " + keyring.stderr.decode())
    start(["openbox"], stdout=open(ARTIFACTS / "openbox.log", "w"), stderr=subprocess.STDOUT)



def ended():
    """How the program ended (its exit status; 139 for SIGSEGV), or None while it runs."""
    return int(STATUS.read_text()) if STATUS.exists() and STATUS.read_text().strip() else None


# Posts one command to the page's message handler, as the page's bridge does, and keeps the
# envelope the promise resolves with.
CALL_SCRIPT = """
const [id, cmd] = arguments;
window.__late = window.__late || {};
window.webkit.messageHandlers.dravin.postMessage({id: id, cmd: cmd, args: {}}).then(
  reply => { window.__late[id] = reply; },
  error => { window.__late[id] = {rejected: String(error)}; });
return true;
"""


def memory_faults():
    """Each report of a read or write of freed memory, a bad release or a fatal signal, from
    the checker's logs of the program itself (a tool it starts logs until its exec). Other
    reports (the dynamic loader's reads past a string's end) are not the program's doing."""
    faults = []
    for path in sorted(ARTIFACTS.glob("memcheck.*.log")):
        text = path.read_text(errors="replace")
        if not re.search(r"^==\d+== Command: \S*/app/dravin\b", text, re.M):
            continue
        for report in re.split(r"\n==\d+== \n", text):
            if re.search(r"^==\d+== +Address .* free'd$|^==\d+== (Invalid free|Mismatched free|Process terminating)",
                         report, re.M):
                first = re.search(r"^==\d+== (Invalid|Mismatched|Process)", report, re.M)
                faults.append(f"{path.name}:\n{report[first.start() if first else 0:].strip()}")
    return faults


def answers(d):
    return d.run("return window.__late || {}")


def main():
    set_up_world()
    start_stand_ins()
    port = free_port()
    driver_log = open(ARTIFACTS / "driver.log", "w")
    start(["WebKitWebDriver", f"--port={port}"], stdout=driver_log, stderr=subprocess.STDOUT)
    d = Driver(f"http://127.0.0.1:{port}")
    d.wait_until_ready()
    d.start(APP / "dravin-watched")
    d.find("#root nav, #root aside", seconds=120)

    next_id = 900000
    for round_number in range(1, ROUNDS + 1):
        ids = []
        for call in range(CALLS):
            if call:
                time.sleep(SPACING_S)
            next_id += 1
            ids.append(next_id)
            d.run(CALL_SCRIPT, next_id, "trust_device")
        started = time.monotonic()
        try:
            d.wait(lambda: all(str(i) in answers(d) for i in ids), "every answer", seconds=PAIRING_MS / 1000 + 60,
                   interval=0.5)
        except WebDriverError as error:
            wait_for(lambda: ended() is not None, "the program to end or answer", seconds=5)
            raise AssertionError(f"round {round_number}: the window ended with status {ended()} "
                                 f"before every call was answered") from error
        got = answers(d)
        for i in ids:
            assert got[str(i)] == {"ok": True, "value": TRUSTED}, f"call {i} got {got[str(i)]}"
        assert ended() is None, f"round {round_number}: the program ended with status {ended()}"
        log(f"round {round_number}: {CALLS} late answers, the last {time.monotonic() - started:.1f} s "
            f"after the calls")

    # Calls still waiting for the tool when the window is closed: their answers come after the
    # window began to close, and are dropped.
    for _ in range(2):
        next_id += 1
        d.run(CALL_SCRIPT, next_id, "trust_device")
        time.sleep(1.5)
    d.run("setTimeout(() => document.querySelector('button[aria-label=\"Закрыть\"]').click(), 50)")
    wait_for(lambda: ended() is not None, "the program to end after its window closed", seconds=120)
    assert ended() == 0, f"the program ended with status {ended()} after its window closed"
    log("the window closed with calls waiting; the program ended with code 0")
    d.session = None
    if VALGRIND:
        faults = memory_faults()
        assert not faults, (f"{len(faults)} uses of freed memory; the first:\n"
                            + faults[0][:6000])
        log("the memory checker saw no use of freed memory")


if __name__ == "__main__":
    failed = False
    try:
        main()
        log("all steps passed")
    except (AssertionError, WebDriverError) as error:
        log(f"FAILED: {error}")
        failed = True
        if VALGRIND and "uses of freed memory" not in str(error):
            log(f"the memory checker's reports of freed memory so far: {len(memory_faults())}")
    finally:
        stop_all()
    sys.exit(1 if failed else 0)
