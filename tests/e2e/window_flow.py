"""The window end to end, as a user would drive it: the test build of the desktop program
under WebKitWebDriver, with the scripted App Store client and device tools, the vendor's site
built by dravin-vendor and served by Debian's nginx on loopback, and a stand-in tray watcher.
Every step leaves a screenshot taken in WebKitGTK.
   window_flow.py BUILD_DIR ARTIFACT_DIR   (inside a display and a private session bus)"""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_processes import free_port, log, start, stop_all, wait_for  # noqa: E402
from webdriver import ELEMENT_KEY, Driver, Element, WebDriverError  # noqa: E402

BUILD = Path(sys.argv[1]).resolve()
ARTIFACTS = Path(sys.argv[2]).resolve()
SHOTS = ARTIFACTS / "screenshots"
RUN = ARTIFACTS / "run"
APP = RUN / "app"
TOOLS = APP / "resources" / "lib"
HOME = RUN / "home"
DATA = HOME / "data" / "app.brevano.dravin"
SOURCE = RUN / "vendor-source"  # the vendor's source data, as service/sample holds it
SITE = RUN / "vendor-site"
RELEASE = "DravinSetup-1.0.2"
MARKER = RUN / "release-ran"

# Long names, as real ones can be: the window at its smallest size must still show them whole
# on hover. Each begins with the short name the steps look for.
EMAIL = "anna.konstantinovna.preobrazhenskaya-rozhdestvenskaya@privaterelay.appleid.com"
CODE = "246810"
UDID = "00008030-00000000000000AA"
OTHER_UDID = "00008101-00000000000000BB"
GAME = "com.example.game"
SIGN_IN_MS = 2500
NOTES = "com.example.notes"
GAME_TITLE = "Игра «Королевство бесконечных головоломок и приключений для всей семьи»"
NOTES_TITLE = "Заметки Плюс — списки, напоминания и планы на каждый день без ограничений"
ANNA_IPHONE = "iPhone Анны Константиновны Преображенской-Рождественской"
BORIS_IPHONE = "iPhone Бориса Константиновича Преображенского-Рождественского"
SMALLEST = (980, 640)
# One App Store id, three versions the Apple ID holds: the latest in the store, two archived.
MULTI = "com.example.multi"
MULTI_TITLE = "Много версий"
MULTI_VERSIONS = [("5.0", "8500050"), ("4.2", "8500042"), ("3.9", "8500039")]

shot_number = 0
current = None  # the window being driven, for a last screenshot when a step fails





# The world: the program with its tools folder, settings, stand-ins.

def steps(*lines):
    return [{"out": line} for line in lines]


def device_info(udid, name, battery):
    return steps("ActivationState: Activated", f"BatteryCurrentCapacity: {battery}", f"DeviceName: {name}",
                 "ProductType: iPhone15,2", "ProductVersion: 17.2.1", "UniqueDeviceID: " + udid)


def ipa_step(bundle, store_id, version, name):
    return {"write_ipa": "{arg:-o}/" + f"{bundle}_{store_id}_{version}.ipa", "app": name,
            "info": {"CFBundleIdentifier": bundle, "CFBundleShortVersionString": version,
                     "CFBundleDisplayName": name}}


def multi_download():
    def info(version):
        return {"CFBundleIdentifier": MULTI, "CFBundleShortVersionString": version, "CFBundleDisplayName": MULTI_TITLE}
    latest, latest_id = MULTI_VERSIONS[0]
    return {"version": latest, "external_version_id": latest_id, "id": "400", "app": "Multi", "info": info(latest),
            "versions": [{"external_version_id": vid, "version": v, "info": info(v)} for v, vid in MULTI_VERSIONS]}


def tool_script(slow_download_ms):
    """What the fake tools answer. The game downloads in a second or two. The notes app's
    first download takes `slow_download_ms` (to be cancelled), so does the second (the retry,
    hidden into the tray and left pending), and the third, the resumed job's, is quick."""
    progress = []
    for percent in (10, 30, 55, 80, 100):
        progress += [{"out": f"downloading {percent}%"}, {"sleep_ms": 250}]
    return {
        "ipatool": [
            # As the stock client speaks: the account in its keyring token, text-mode log lines,
            # the request for the second factor as a message with exit code 0.
            {"when": ["auth", "login", "--auth-code", CODE], "steps": [
                {"sign_in": {"email": EMAIL, "name": "Anna"}}]},
            # Slow enough for a picture of the busy sign-in.
            {"when": ["auth", "login"], "steps": [{"sleep_ms": SIGN_IN_MS}, {"report": {
                "message": "2FA code is required; run the command again and supply a code using the "
                           "`--auth-code` flag"}}]},
            {"when": ["auth", "info"], "steps": [{"auth_info": True}]},
            {"when": ["purchase", "-b"], "steps": [{"needs_account": True}, {"report": {"success": True}}]},
            {"when": ["download", "100"], "steps": progress + [ipa_step(GAME, "100", "2.1", GAME_TITLE)]},
            {"when": ["download", "300"], "times": 1,
             "steps": [{"out": "downloading 5%"}, {"sleep_ms": slow_download_ms}]},
            {"when": ["download", "300"], "times": 1,
             "steps": [{"out": "downloading 5%"}, {"sleep_ms": slow_download_ms}]},
            {"when": ["download", "300"], "steps": progress + [ipa_step(NOTES, "300", "3.0", NOTES_TITLE)]},
            {"when": ["list-versions", "400"], "steps": [{"needs_account": True}, {"report": {
                "externalVersionIdentifiers": [vid for _, vid in MULTI_VERSIONS], "bundleID": MULTI,
                "success": True}}]},
            # The stock client's download: the latest, or the version of "--external-version-id".
            {"when": ["download", "400"], "steps": [{"needs_account": True}, {"download_ipa": multi_download()}]},
        ],
        "idevicepair": [{"when": ["list"], "steps": steps(UDID, OTHER_UDID)}],
        "ideviceinfo": [
            {"when": ["-u", UDID], "steps": device_info(UDID, ANNA_IPHONE, 85)},
            {"when": ["-u", OTHER_UDID], "steps": device_info(OTHER_UDID, BORIS_IPHONE, 40)},
            {"steps": device_info(UDID, ANNA_IPHONE, 85)},
        ],
        "ideviceinstaller": [
            {"when": ["-h"], "steps": steps("Usage: ideviceinstaller OPTIONS",
                                            "  -u, --udid UDID\tTarget specific device by UDID.",
                                            "  -l, --list-apps\tList apps, possible options:",
                                            "       -o list_user\t- list user apps only (this is the default)")},
            {"when": ["xml"], "steps": [], "exit": 1},
            {"when": ["-i"], "steps": steps("Copying 'Game.ipa' to device... DONE.",
                                            "Install: CreatingStagingDirectory (5%)") +
                                      [{"sleep_ms": 400}] + steps("Install: InstallingApplication (60%)") +
                                      [{"sleep_ms": 400}] + steps("Install: Complete")},
            {"when": ["list_user"], "steps": steps("CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName",
                                                   GAME + f', "2.1", "{GAME_TITLE}"')},
        ],
    }


def write_tools(slow_download_ms):
    (TOOLS / "fake_tools.json").write_text(json.dumps(tool_script(slow_download_ms), ensure_ascii=False, indent=1))


def write_settings(theme, lite=False, auto_update=False):
    DATA.mkdir(parents=True, exist_ok=True)
    os.chmod(DATA, 0o700)
    path = DATA / "settings.json"
    settings = json.loads(path.read_text()) if path.exists() else {
        "downloads_dir": str(HOME / "Загрузки"), "exports_dir": "", "detailed_errors": False,
        "lite_static_loaders": True, "lite_reduce_motion": True, "lite_simple_scrolling": True,
        "lite_disable_blur": True, "lite_disable_shadows": True, "lite_flat_backgrounds": True,
        "ipatool_keychain_mode": "random", "ipatool_keychain_passphrase": None,
        "selected_device_udid": None}
    settings.update({"theme": theme, "lite_design": lite, "auto_update": auto_update})
    path.write_text(json.dumps(settings, ensure_ascii=False, indent=2))
    # Every start opens the window at its smallest size.
    (DATA / "window.json").write_text(json.dumps({"width": SMALLEST[0], "height": SMALLEST[1], "maximized": False}))


def catalogue():
    apps = [
        {"id": GAME, "title": GAME_TITLE, "version": "2.1", "min_ios": "15.0", "app_store_id": "100",
         "in_store": 1, "active": 1, "color": "#7c5cff", "description": "Головоломка с яркими уровнями"},
        {"id": "com.example.bank", "title": "Банк Онлайн", "version": "5.4", "min_ios": "16.0",
         "app_store_id": "200", "in_store": 0, "active": 1, "color": "#22c55e",
         "description": "Платежи и переводы"},
        {"id": NOTES, "title": NOTES_TITLE, "version": "3.0", "min_ios": "15.0",
         "app_store_id": "300", "in_store": 1, "active": 1, "color": "#f59e0b", "description": "Списки и заметки"},
        {"id": MULTI, "title": MULTI_TITLE, "version": "5.0", "min_ios": "15.0", "app_store_id": "400",
         "in_store": 1, "active": 1, "color": "#ec4899", "description": "Приложение с архивом версий"},
    ]
    return {"apps": apps}


def versions_of(app):
    """The version entries of an app's info record: the multi-version app has its archive."""
    version = {key: app[key] for key in ("version", "min_ios", "app_store_id", "in_store", "description")}
    version.update({"bundle_id": app["id"], "is_latest": True})
    if app["id"] != MULTI:
        return [version]
    version["external_version_id"] = MULTI_VERSIONS[0][1]
    archived = [{"version": v, "min_ios": "14.0", "app_store_id": "400", "in_store": False, "bundle_id": MULTI,
                 "external_version_id": vid} for v, vid in MULTI_VERSIONS[1:]]
    return [version] + archived


def set_up_world():
    shutil.rmtree(RUN, ignore_errors=True)
    for folder in (TOOLS, HOME / "config", HOME / "cache", HOME / "run", SOURCE / "info"):
        folder.mkdir(parents=True)
    os.chmod(HOME / "run", 0o700)
    # A copy, not a link: the program finds its tools beside its own file, and the update
    # must be free to replace it.
    shutil.copy2(BUILD / "dravin-automation", APP / "dravin")
    for tool in ("ipatool", "idevicepair", "ideviceinfo", "ideviceinstaller", "idevice_id"):
        (TOOLS / tool).symlink_to(BUILD / "dravin-fake-tool")
    (TOOLS / "anisette").write_text("")
    write_tools(slow_download_ms=60000)
    (SOURCE / "main.json").write_text(json.dumps(catalogue(), ensure_ascii=False))
    (SOURCE / "ota.json").write_text('{"has_update": false}')
    for app in catalogue()["apps"]:
        record = {"data": {"title": app["title"], "version": app["version"], "versions": versions_of(app)}}
        (SOURCE / "info" / f"{app['id']}.json").write_text(json.dumps(record, ensure_ascii=False))
    publish_site()
    os.environ.update({
        "HOME": str(HOME), "XDG_DATA_HOME": str(HOME / "data"), "XDG_CONFIG_HOME": str(HOME / "config"),
        "XDG_CACHE_HOME": str(HOME / "cache"), "XDG_RUNTIME_DIR": str(HOME / "run"),
        "DRAVIN_E2E_RELEASE_MARKER": str(MARKER), "DRAVIN_TEST_TRACE": str(ARTIFACTS / "trace.log"),
        "GDK_BACKEND": "x11",
        # The page started through the driver may not listen yet 3 s after start, when the
        # update check would announce; an announcement before that is lost.
        "DRAVIN_TEST_OTA_DELAY_MS": "8000",
    })


def publish_site():
    built = subprocess.run([BUILD / "dravin-vendor", "build", SOURCE, SITE], capture_output=True, text=True, timeout=30)
    if built.returncode != 0:
        raise AssertionError("dravin-vendor refused the source: " + built.stderr)


def sign_release():
    """The release the update installs, signed with dravin-release as the vendor signs one and
    put among the source's releases, to be published with the site; answers the public key the
    program is to trust."""
    tool = BUILD / "dravin-release"
    key = RUN / "vendor.key"
    public_key = subprocess.run([tool, "keygen", key], check=True, capture_output=True, text=True,
                                timeout=20).stdout.strip()
    (SOURCE / "releases").mkdir(exist_ok=True)
    release = SOURCE / "releases" / RELEASE
    shutil.copy2(BUILD / "tests/e2e/e2e-release", release)
    subprocess.run([tool, "sign", "--key", key, "--version", "1.0.2", release], check=True, timeout=60)
    checked = subprocess.run([tool, "verify", "--keys", public_key, release], check=True, capture_output=True,
                             text=True, timeout=60)
    assert checked.stdout == "1.0.2\n", checked.stdout
    return public_key


def start_stand_ins():
    keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"pw",
                             capture_output=True, timeout=20)
    if keyring.returncode != 0:
        raise AssertionError("the keyring did not start: " + keyring.stderr.decode())
    start(["openbox"], stdout=open(ARTIFACTS / "openbox.log", "w"), stderr=subprocess.STDOUT)
    public_key = sign_release()
    # The release comes slowly enough, in about six seconds, for the banner to show its progress.
    rate = max(256, (SOURCE / "releases" / RELEASE).stat().st_size // 6)
    service = start([sys.executable, Path(__file__).resolve().parent.parent / "fakes" / "nginx_vendor_site.py",
                     SITE, RUN / "nginx", "--release-rate", rate],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = service.stdout.readline()
    if not line:
        raise AssertionError("nginx did not start: " + (RUN / "nginx" / "error.log").read_text(errors="replace"))
    ready = json.loads(line)
    os.environ.update({"DRAVIN_TEST_SERVICE_URL": ready["url"], "DRAVIN_TEST_CA_FILE": ready["ca"],
                       "DRAVIN_TEST_UPDATE_KEYS": public_key})
    panel_log = open(ARTIFACTS / "panel.log", "w+")
    start([BUILD / "tests/e2e/e2e-tray-watcher"], stdin=subprocess.PIPE, stdout=panel_log, text=True)
    wait_for(lambda: "watching" in (ARTIFACTS / "panel.log").read_text(), "the tray watcher")



class Window:
    """One start of the program through the driver."""

    def __init__(self, port):
        self.port = port
        self.driver_log = open(ARTIFACTS / f"driver-{port}.log", "w")
        self.driver_process = start(["WebKitWebDriver", f"--port={port}"], stdout=self.driver_log,
                                    stderr=subprocess.STDOUT)
        self.d = Driver(f"http://127.0.0.1:{port}")
        self.d.wait_until_ready()
        self.d.start(APP / "dravin")
        global current
        current = self
        self.d.find("#root nav, #root aside", seconds=30)

    def close_driver(self):
        self.d.end()
        self.driver_process.terminate()
        self.driver_process.wait(10)


def program_pids():
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe").startswith(str(APP / "dravin")):
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


# Texts drawn cut (an ellipsis, or clamped lines) with their tooltips, and how far the content
# area and the page reach past the window's width.
LAYOUT_SCRIPT = """
const cut = Array.from(document.querySelectorAll('body *')).filter(e => {
  const s = getComputedStyle(e);
  const clamps = s.webkitLineClamp !== 'none' && s.webkitLineClamp !== '';
  if (s.textOverflow !== 'ellipsis' && !clamps) return false;
  return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
}).map(e => ({text: e.textContent, title: e.getAttribute('title')}));
const main = document.querySelector('main');
return {cut: cut, wider: Math.max(document.documentElement.scrollWidth - window.innerWidth,
                                  main ? main.scrollWidth - main.clientWidth : 0),
        width: window.innerWidth, height: window.innerHeight};
"""


def check_layout(window, name):
    """Every cut text carries its whole text as its tooltip, and nothing is wider than the
    window, which is at its smallest size. Answers the cut texts."""
    found = window.d.run(LAYOUT_SCRIPT)
    assert (found["width"], found["height"]) == SMALLEST, f"{name}: the page is {found['width']}x{found['height']}"
    assert found["wider"] <= 0, f"{name}: the page is {found['wider']} px wider than the window"
    for entry in found["cut"]:
        assert entry["title"] == entry["text"], f"{name}: the cut text {entry['text'][:60]!r} has the tooltip {entry['title']!r}"
    return [entry["text"] for entry in found["cut"]]


def expect_cut(window, name, *texts):
    cut = check_layout(window, name)
    for text in texts:
        assert any(text in entry for entry in cut), f"{name}: {text!r} is not among the cut texts {cut}"


def shot(window, name, look, settle=True):
    global shot_number
    check_layout(window, name)
    shot_number += 1
    # The page's state was polled before; now let its finite transitions (a progress bar
    # growing, a dialog fading in) end, so the picture shows where they arrive.
    settled = ("return document.getAnimations().every(a => a.playState !== 'running' || "
               "a.effect.getTiming().iterations === Infinity)")
    try:
        if settle:
            window.d.wait(lambda: window.d.run(settled), "the page's transitions to end", seconds=5)
    except WebDriverError:
        log(f"note: transitions still running at step {shot_number}")
    # The driver's picture is the last frame the page drew: a change made just now shows only
    # after a few more frames.
    frames = ("if (window.__shotFrames === undefined) { window.__shotFrames = 0;"
              " const count = () => { window.__shotFrames += 1; if (window.__shotFrames < 3) requestAnimationFrame(count); };"
              " requestAnimationFrame(count); }"
              " if (window.__shotFrames >= 3) { delete window.__shotFrames; return true; } return false;")
    try:
        window.d.wait(lambda: window.d.run(frames), "three frames drawn", seconds=5)
    except WebDriverError:
        log(f"note: no frames drawn before step {shot_number}")
    path = SHOTS / f"{shot_number:02d}-{name}-{look}.png"
    window.d.screenshot(path)
    log(f"step {shot_number:02d} {name} ({look}): {path.name}")


def go(window, route):
    window.d.run(f"window.location.hash = '#{route}'")


# The flow.

JOBS_SCRIPT = """
return Array.from(document.querySelectorAll('[data-testid="job-card"]')).map(card => ({
  title: card.querySelector('h3, h2, .font-semibold') ? card.querySelector('h3, h2, .font-semibold').textContent : '',
  text: card.innerText,
  status: (card.querySelector('[data-testid="job-status"]') || {}).textContent || '',
  message: (card.querySelector('[data-testid="job-message"]') || {}).textContent || ''}));
"""


def jobs(w):
    return w.d.run(JOBS_SCRIPT)


def job_with(w, text, condition=lambda job: True):
    for job in jobs(w):
        if text in job["text"] and condition(job):
            return job
    return None


def wait_job(w, text, condition, what, seconds=30):
    return w.d.wait(lambda: job_with(w, text, condition), f"the job {text!r} {what}", seconds)


def card_button(w, text, label):
    """The enabled button `label` on the job card that holds `text`."""
    script = """
const card = Array.from(document.querySelectorAll('[data-testid="job-card"]'))
  .find(c => c.innerText.includes(arguments[0]));
return card ? Array.from(card.querySelectorAll('button'))
  .find(b => !b.disabled && b.innerText.includes(arguments[1])) || null : null;"""
    found = w.d.wait(lambda: w.d.run(script, text, label), f"the button {label!r} of the job {text!r}")
    return Element(w.d, found[ELEMENT_KEY])


def visible(w=None):
    """Whether the program's window is mapped on the display (asked of X, not of the page,
    whose driver calls wait while the window is hidden)."""
    import re
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    for line in tree.splitlines():
        found = re.match(r'\s*(0x[0-9a-f]+) "Dravin": .*\s(\d+)x(\d+)\+', line)
        if found and int(found.group(2)) > 100:
            info = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, text=True,
                                  timeout=10).stdout
            if "IsViewable" in info:
                return True
    return False


def sign_in(w):
    go(w, "/account")
    w.d.find('input[name="email"]').type(EMAIL)
    w.d.find('input[name="password"]').type("Secr3t-Pa55word!")
    w.d.find('[data-testid="credentials-form"] button[type="submit"]').click()
    busy = ('const b = document.querySelector(\'[data-testid="credentials-form"] button[type="submit"]\');'
            'return !!b && b.disabled && !!b.querySelector("svg.animate-spin")')
    w.d.wait(lambda: w.d.run(busy), "the sign-in button's loader")
    # At once, while the client is still signing in; the loader's spin never settles.
    shot(w, "sign-in-busy", "dark", settle=False)
    w.d.find('input[name="code"]', seconds=20)
    shot(w, "sign-in-code-asked", "dark")
    w.d.find('input[name="code"]').type(CODE)
    w.d.find_text("button", "Подтвердить").click()
    w.d.find_text('[data-testid="accounts-panel"]', EMAIL, seconds=20)
    expect_cut(w, "signed-in", EMAIL)
    shot(w, "signed-in", "dark")


def choose_iphone(w):
    go(w, "/devices")
    w.d.find(f'[data-testid="device-list"] button[data-udid="{OTHER_UDID}"]', seconds=20).click()
    w.d.wait(lambda: w.d.find_all(f'button[data-udid="{OTHER_UDID}"][aria-pressed="true"]'), "Boris's iPhone chosen")
    w.d.find_text('[data-testid="device-details"]', "iPhone Бориса")
    expect_cut(w, "iphone-chosen", ANNA_IPHONE, BORIS_IPHONE)
    shot(w, "iphone-chosen", "dark")


def browse_and_search(w):
    go(w, "/")
    w.d.find_text("button.panel", "Заметки Плюс", seconds=20)
    shot(w, "catalogue", "dark")
    w.d.find('input[aria-label="Поиск приложений"]').type("замет")
    page_text = lambda: w.d.run("return document.body.innerText")
    w.d.wait(lambda: "Найдено: 1" in page_text() and "Заметки Плюс" in page_text() and "Банк Онлайн" not in page_text(),
             "only the notes app left")
    shot(w, "catalogue-search", "dark")
    w.d.find('button[aria-label="Очистить поиск"]').click()
    w.d.find_text("button.panel", "Игра")


def open_app(w, title):
    go(w, "/")
    w.d.find_text("button.panel", title, seconds=20).click()
    w.d.find_text("button", "Установить на iPhone")


def install_from_catalogue(w):
    open_app(w, "Игра")
    shot(w, "install-dialog", "dark")
    w.d.find_text("button", "Установить на iPhone").click()
    go(w, "/installs")
    wait_job(w, "Игра", lambda j: "Загрузка IPA" in j["message"], "downloading")
    shot(w, "install-progress", "dark")
    wait_job(w, "Игра", lambda j: "Установка завершена" in j["message"], "done")
    expect_cut(w, "install-done", GAME_TITLE)
    shot(w, "install-done", "dark")


def export_ipa(w):
    open_app(w, "Игра")
    w.d.find_text("button", "Скачать IPA-файл").click()
    exported = HOME / "Downloads" / "Dravin"
    w.d.wait(lambda: list(exported.glob("*.ipa")), "the exported IPA", seconds=30)
    go(w, "/installs")
    wait_job(w, "Игра", lambda j: "Сохранено" in j["text"], "saved")
    shot(w, "export-done", "dark")


def exported_version(path):
    """CFBundleShortVersionString of the app's Info.plist inside an IPA."""
    import plistlib
    import zipfile
    with zipfile.ZipFile(path) as archive:
        name = next(n for n in archive.namelist() if n.count("/") == 2 and n.endswith(".app/Info.plist"))
        return plistlib.loads(archive.read(name)).get("CFBundleShortVersionString")


def export_older_version(w):
    """"Выбрать другую версию", an archived version, "Скачать IPA-файл": the file holds that version."""
    open_app(w, MULTI_TITLE)
    w.d.find_text("button", "Выбрать другую версию").click()
    older = w.d.find_text('[role="dialog"] button.panel', "v3.9", seconds=20)
    shot(w, "other-versions", "dark")
    older.click()
    w.d.find_text('[role="dialog"]', "Восстановление из покупок", seconds=10)
    shot(w, "older-version-picked", "dark")
    w.d.find_text("button", "Скачать IPA-файл").click()
    exported = HOME / "Downloads" / "Dravin" / f"{MULTI_TITLE}_3.9.ipa"
    wait_for(exported.exists, "the export of 3.9", seconds=30)
    go(w, "/installs")
    wait_job(w, MULTI_TITLE, lambda j: "Сохранено" in j["text"], "saved")
    version = exported_version(exported)
    assert version == "3.9", f"the export of 3.9 holds {version}"
    calls = [json.loads(line) for line in (TOOLS / "fake_tools.log").read_text().splitlines() if line]
    asked = [c["args"] for c in calls if c["program"] == "ipatool" and "download" in c["args"] and "400" in c["args"]]
    assert asked and "--external-version-id" in asked[-1] and "8500039" in asked[-1], asked
    shot(w, "older-version-exported", "dark")


def archive_only_card_twice(w):
    """An app with only archived versions, of which the Apple ID holds the older: the second
    press of its card offers that version, as the first did. Added to the vendor's site and to
    the client's script here, so the rest of the flow is as it was."""
    bundle, store_id, title = "com.example.archive", "500", "Архивный клиент"
    versions, held = [("3.0", "8500030"), ("2.5", "8500025")], "8500025"
    main = json.loads((SOURCE / "main.json").read_text())
    main["apps"].append({"id": bundle, "title": title, "version": "3.0", "min_ios": "15.0", "app_store_id": store_id,
                         "in_store": 0, "active": 1, "color": "#0ea5e9", "description": "Только архивные версии"})
    (SOURCE / "main.json").write_text(json.dumps(main, ensure_ascii=False))
    entries = [{"version": v, "min_ios": "15.0", "app_store_id": store_id, "in_store": False, "bundle_id": bundle,
                "external_version_id": vid} for v, vid in versions]
    record = {"data": {"title": title, "version": "3.0", "versions": entries}}
    (SOURCE / "info" / f"{bundle}.json").write_text(json.dumps(record, ensure_ascii=False))
    publish_site()
    # Appended, so the places by which the fake counts the other rules' "times" stay.
    script = json.loads((TOOLS / "fake_tools.json").read_text())
    script["ipatool"].append({"when": ["list-versions", store_id], "steps": [{"needs_account": True}, {"report": {
        "externalVersionIdentifiers": [held], "bundleID": bundle, "success": True}}]})
    (TOOLS / "fake_tools.json").write_text(json.dumps(script, ensure_ascii=False, indent=1))
    for press in ("first", "second"):
        go(w, "/installs")  # the catalogue is loaded afresh on the way back
        go(w, "/")
        w.d.find_text("button.panel", title, seconds=20).click()

        def answer():
            texts = [dialog.text() for dialog in w.d.find_all('[role="dialog"]')]
            return next((t for t in texts if "Восстановление из покупок" in t or "Не удалось подобрать" in t), None)
        text = w.d.wait(answer, f"the {press} answer for {title}", seconds=20)
        assert "Восстановление из покупок" in text and "v2.5" in text, f"the {press} press offered: {text}"
    shot(w, "archive-only-second-press", "dark")
    w.d.find('[role="dialog"] button[aria-label="Закрыть диалог"]').click()


def install_cached_ipa(w):
    go(w, "/settings")
    cached = w.d.find_text('[data-testid="cached-ipa"]', "Игра", seconds=20)
    w.d.run("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT_KEY: cached.handle})
    shot(w, "settings-cached-ipa", "dark")
    before = len(jobs_on_installs(w))
    go(w, "/settings")
    w.d.find('[data-testid="cached-ipa"] button[aria-label="Установить"]').click()
    go(w, "/installs")
    w.d.wait(lambda: len(jobs(w)) > before, "a job for the cached IPA")
    w.d.wait(lambda: "Установка завершена" in jobs(w)[0]["message"], "the cached IPA installed", seconds=30)
    shot(w, "cached-ipa-installed", "dark")


def jobs_on_installs(w):
    go(w, "/installs")
    w.d.find('[data-testid="job-card"], [data-testid="jobs-empty"]')
    return jobs(w)


def downloads_started(store_id):
    """How many downloads of the app the App Store client was started for."""
    log_file = TOOLS / "fake_tools.log"
    if not log_file.exists():
        return 0
    calls = [json.loads(line) for line in log_file.read_text().splitlines() if line]
    return sum(1 for c in calls if c["program"] == "ipatool" and "download" in c["args"] and store_id in c["args"])


def cancel_and_retry(w):
    open_app(w, "Заметки Плюс")
    w.d.find_text("button", "Установить на iPhone").click()
    go(w, "/installs")
    downloading = lambda j: "Загрузка IPA" in j["message"]
    wait_job(w, "Заметки Плюс", downloading, "downloading")
    # The job reports the download phase just before it starts the client: the client's
    # first slow download must be the one cancelled.
    wait_for(lambda: downloads_started("300") == 1, "the first download of the notes app")
    card_button(w, "Заметки Плюс", "Отменить").click()
    wait_job(w, "Заметки Плюс", lambda j: "Отменено" in j["text"], "cancelled")
    shot(w, "job-cancelled", "dark")
    open_app(w, "Заметки Плюс")
    w.d.find_text("button", "Установить на iPhone").click()
    go(w, "/installs")
    wait_job(w, "Заметки Плюс", lambda j: "Отменить" in j["text"] and downloading(j), "downloading again")
    wait_for(lambda: downloads_started("300") == 2, "the second download of the notes app")
    shot(w, "job-retried", "dark")
    leave_waiting_checks(w)


def leave_waiting_checks(w):
    """A card pressed while the notes app downloads: its check waits for the download, on a
    layer that leaves the title bar and the sidebar free, and "Отмена" or Escape leave it."""
    reachable = """
const e = arguments[0] ? document.querySelector(arguments[0]) : null;
if (!e) return false;
const r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === e || e.contains(hit));"""
    for way in ("Отмена", "Escape"):
        go(w, "/")
        w.d.find_text("button.panel", "Банк Онлайн", seconds=20).click()
        w.d.find_text('[role="dialog"]', "Ожидаем окончания текущей загрузки", seconds=10)
        for part in ('button[aria-label="Свернуть"]', 'button[aria-label="Закрыть"]', 'aside a[href="#/installs"]'):
            assert w.d.run(reachable, part), f"{part} is covered while the check waits"
        assert not w.d.run(reachable, "main button.panel.group"), "a card can be pressed while the check waits"
        if way == "Отмена":
            shot(w, "check-waits-for-download", "dark")
            w.d.find_text('[role="dialog"] button', "Отмена").click()
        else:
            Element(w.d, w.d.run("return document.activeElement")[ELEMENT_KEY]).type("\ue00c")
        w.d.wait(lambda: not w.d.find_all('[role="dialog"]'), f"the check left by {way}", seconds=5)
    go(w, "/installs")


def leave_plain_check(w):
    """A card's check with no job running that takes long (here a purchases probe that answers
    after seconds, as a keyring that does not answer makes it): its layer leaves the title bar and
    the sidebar free, Tab and Shift+Tab reach them with a ring drawn, Escape leaves the check, and
    its late answer opens nothing."""
    script_file = TOOLS / "fake_tools.json"
    original = script_file.read_text()
    script = json.loads(original)
    # Last, so that the counted rules before it keep their places.
    script["ipatool"].append({"when": ["list-versions", "200"], "steps": [{"sleep_ms": 6000}], "exit": 1})
    script_file.write_text(json.dumps(script, ensure_ascii=False, indent=1))
    reachable = """
const e = document.querySelector(arguments[0]);
if (!e) return false;
const r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === e || e.contains(hit));"""
    focused = """
const e = document.activeElement;
return {name: e.getAttribute('aria-label') || e.innerText.trim(), outline: getComputedStyle(e).outlineStyle};"""
    times = TOOLS / "fake_tools.times"

    def probe_ended():
        lines = times.read_text().splitlines() if times.exists() else []
        return any("list-versions" in json.loads(l)["args"] and "200" in json.loads(l)["args"] for l in lines if l)

    try:
        go(w, "/")
        w.d.find_text("button.panel", "Банк Онлайн", seconds=20).click()
        layer = w.d.find_text('[role="dialog"]', "Проверяем доступные версии", seconds=10)
        w.d.find_text('[role="dialog"] button', "Отмена", seconds=5)
        assert "Ожидаем окончания" not in layer.text(), "the plain check says it waits for a download"
        for part in ('button[aria-label="Свернуть"]', 'button[aria-label="Закрыть"]', 'aside a[href="#/devices"]'):
            assert w.d.run(reachable, part), f"{part} is covered while the check runs"
        assert not w.d.run(reachable, "main button.panel.group"), "a card can be pressed while the check runs"
        shot(w, "check-leavable", "dark", settle=False)
        active = lambda: Element(w.d, w.d.run("return document.activeElement")[ELEMENT_KEY])
        # From "Отмена", the layer's last control, Tab wraps to the sidebar and Shift+Tab comes back.
        active().type("\ue004")
        after_tab = w.d.run(focused)
        assert after_tab["name"] == "Каталог" and after_tab["outline"] != "none", f"Tab from Отмена: {after_tab}"
        active().type("\ue008\ue004\ue000")
        after_shift_tab = w.d.run(focused)
        assert after_shift_tab["name"] == "Отмена" and after_shift_tab["outline"] != "none", \
            f"Shift+Tab from the sidebar: {after_shift_tab}"
        active().type("\ue00c")
        w.d.wait(lambda: not w.d.find_all('[role="dialog"]'), "the plain check left by Escape", seconds=5)
        assert not probe_ended(), "the probe ended before the check was left"
        wait_for(probe_ended, "the slow purchases probe to end", seconds=20)
        time.sleep(1)
        assert not w.d.find_all('[role="dialog"]'), "the left check's late answer opened a dialog"
    finally:
        script_file.write_text(original)


def tray_service():
    lines = [l for l in (ARTIFACTS / "panel.log").read_text().splitlines() if l.startswith("registered ")]
    return lines[-1].split(" ", 1)[1] if lines else None


def tray_call(*args):
    service = tray_service()
    done = subprocess.run(["gdbus", "call", "--session", "--dest", service] + list(args),
                          capture_output=True, text=True, timeout=10)
    assert done.returncode == 0, f"gdbus {' '.join(args)}: {done.stderr.strip()}"
    return done.stdout


def click_tray_quit():
    import re
    layout = tray_call("--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []")
    found = re.search(r"\((\d+), \{[^}]*'label': <'Выход'>", layout)
    assert found, "no Выход in the tray menu: " + layout
    tray_call("--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", found.group(1),
              "clicked", "<int32 0>", "0")


def desktop_shot(name, look):
    global shot_number
    shot_number += 1
    path = SHOTS / f"{shot_number:02d}-{name}-{look}.png"
    subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=20)
    log(f"step {shot_number:02d} {name} ({look}, the whole screen): {path.name}")


def press_close(w):
    # Pressed from a timer in the page: a driver's click would wait for the window that the
    # click hides.
    w.d.find('button[aria-label="Закрыть"]')
    w.d.run("setTimeout(() => document.querySelector('button[aria-label=\"Закрыть\"]').click(), 50)")


def tray_round_trip(w):
    w.d.wait(tray_service, "the tray item registered")
    press_close(w)
    wait_for(lambda: not visible(), "the window hidden into the tray")
    assert program_pids(), "the program ended instead of hiding"
    desktop_shot("hidden-in-tray", "dark")
    tray_call("--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0")
    wait_for(visible, "the window back from the tray")
    wait_job(w, "Заметки Плюс", lambda j: "Отменить" in j["text"], "still running")
    shot(w, "back-from-tray", "dark")


def quit_with_pending_job(w):
    click_tray_quit()
    wait_for(lambda: not program_pids(), "the program to end", seconds=20)
    w.close_driver()
    cache = json.loads((DATA / "cache.json").read_text())
    assert cache.get("pending_jobs"), "no pending job left: " + json.dumps(cache)[:400]


def resume_pending_job():
    write_settings("light")
    w = Window(free_port())
    go(w, "/installs")
    wait_job(w, "Заметки Плюс", lambda j: "Установка завершена" in j["message"], "resumed and done", seconds=40)
    shot(w, "resumed-job-done", "light")
    return w


def self_update(w):
    press_close(w)
    wait_for(lambda: not program_pids(), "the program to end with no job running", seconds=20)
    w.close_driver()
    # The vendor announces the release: a new manifest, and the site built again while nginx serves it.
    (SOURCE / "ota.json").write_text(json.dumps({
        "has_update": True, "version": "1.0.2", "mandatory": False, "notes": "Исправления и ускорение",
        "download_url": os.environ["DRAVIN_TEST_SERVICE_URL"] + "/releases/" + RELEASE}, ensure_ascii=False))
    publish_site()
    write_settings("dark", lite=True, auto_update=True)
    w = Window(free_port())
    # With automatic updates on, the banner downloads the release at once and shows its progress.
    w.d.find_text(".update-banner", "1.0.2", seconds=30)
    w.d.find_text(".update-banner button", "Загрузка")
    w.d.wait(lambda: w.d.run("const b = document.querySelector('.update-banner');"
                             "return !!b && /[1-9][0-9]*%/.test(b.innerText)"), "the download under way")
    # At once: the download takes only a few seconds, and the program then ends.
    shot(w, "update-banner-downloading", "lite", settle=False)
    wait_for(lambda: MARKER.exists(), "the signed release to run", seconds=60)
    assert MARKER.read_text() == "ran --silent\nfolder free\n", MARKER.read_text()
    wait_for(lambda: not program_pids(), "the program to end after starting the update", seconds=20)
    w.close_driver()


def main():
    set_up_world()
    start_stand_ins()
    write_settings("dark")
    w = Window(free_port())
    shot(w, "start", "dark")
    sign_in(w)
    choose_iphone(w)
    browse_and_search(w)
    leave_plain_check(w)
    install_from_catalogue(w)
    export_ipa(w)
    install_cached_ipa(w)
    export_older_version(w)
    archive_only_card_twice(w)
    cancel_and_retry(w)
    tray_round_trip(w)
    quit_with_pending_job(w)
    w = resume_pending_job()
    self_update(w)
    log("all steps passed")


if __name__ == "__main__":
    failed = False
    try:
        main()
    except (AssertionError, WebDriverError) as error:
        log(f"FAILED: {error}")
        failed = True
        subprocess.run(["import", "-window", "root", str(SHOTS / "failure-screen.png")], timeout=20)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=20).stdout
        ps = subprocess.run(["ps", "-eo", "pid,ppid,stat,wchan:24,etimes,args"], capture_output=True, text=True).stdout
        log("tools running: " + " | ".join(l for l in ps.splitlines() if "resources/lib" in l or "dravin" in l))
        log("windows: " + " | ".join(l.strip() for l in tree.splitlines() if '"' in l))
        try:
            if current:
                current.d.screenshot(SHOTS / "failure.png")
                log("the page showed: " + current.d.run("return document.body.innerText")[:1500])
        except (OSError, WebDriverError) as error:
            log(f"no failure screenshot: {error}")
    finally:
        stop_all()
        for pid in program_pids():
            os.kill(pid, 9)
    sys.exit(1 if failed else 0)
