"""A small W3C WebDriver client over urllib, enough to drive the window's page through
WebKitWebDriver: sessions, elements by CSS selector, clicks, typing, scripts, screenshots,
and bounded polling for a condition."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, url):
        self.url = url.rstrip("/")
        self.session = None

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                answer = json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return answer.get("value")

    def wait_until_ready(self, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if self._call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.05)
        raise WebDriverError("the driver did not become ready")

    def start(self, binary, args=()):
        capabilities = {"capabilities": {"alwaysMatch": {
            "pageLoadStrategy": "none",
            "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}}}
        self.session = self._call("POST", "/session", capabilities, timeout=90)["sessionId"]

    def end(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=20)
            except (OSError, WebDriverError):
                pass
            self.session = None

    def _s(self, path):
        return f"/session/{self.session}{path}"

    # Elements
    def find_all(self, css):
        found = self._call("POST", self._s("/elements"), {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT_KEY]) for item in found]

    def find_all_in(self, element, css):
        found = self._call("POST", self._s(f"/element/{element.handle}/elements"),
                           {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT_KEY]) for item in found]

    def find(self, css, seconds=15):
        return self.wait(lambda: (self.find_all(css) or [None])[0], f"an element {css}", seconds)

    def find_text(self, css, text, seconds=15):
        """The first element matching `css` whose text (innerText) holds `text`."""
        script = ("return Array.from(document.querySelectorAll(arguments[0]))"
                  ".find(e => e.innerText.includes(arguments[1])) || null;")

        def match():
            found = self.run(script, css, text)
            return Element(self, found[ELEMENT_KEY]) if found else None
        return self.wait(match, f"{css} with the text {text!r}", seconds)

    def run(self, script, *args):
        return self._call("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def screenshot(self, path):
        data = self._call("GET", self._s("/screenshot"))
        with open(path, "wb") as file:
            file.write(base64.b64decode(data))

    def wait(self, condition, what, seconds=15, interval=0.05):
        """Polls `condition` until it gives a true value, for at most `seconds`."""
        end = time.monotonic() + seconds
        last_error = None
        while True:
            try:
                value = condition()
                if value:
                    return value
            except WebDriverError as error:
                last_error = error
            if time.monotonic() > end:
                raise WebDriverError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))
            time.sleep(interval)


class Element:
    def __init__(self, driver, handle):
        self.driver = driver
        self.handle = handle

    def _e(self, path=""):
        return self.driver._s(f"/element/{self.handle}{path}")

    def click(self):
        self.driver._call("POST", self._e("/click"), {})

    def type(self, text):
        self.driver._call("POST", self._e("/value"), {"text": text})

    def clear(self):
        self.driver._call("POST", self._e("/clear"), {})

    def text(self):
        return self.driver._call("GET", self._e("/text"))

    def attribute(self, name):
        return self.driver._call("GET", self._e(f"/attribute/{name}"))

    def enabled(self):
        return self.driver._call("GET", self._e("/enabled"))
