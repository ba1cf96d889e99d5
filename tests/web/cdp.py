"""A headless Chromium driven through its DevTools protocol, for the web tests
and benchmarks: start the browser on a fresh profile, open a page, read its
console, evaluate script in it, send it real input events, take screenshots.
Python's standard library and python3-websocket only.

Every wait here waits for something the page does (a console line, a value),
bounded by a deadline that only guards against a hang.
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import websocket

CHROMIUM = os.environ.get("KORVANE_CHROMIUM", "/usr/bin/chromium")
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # Pages in a headless browser are never "visible" to the throttling logic:
    # their timers and animation frames must run at full rate all the same.
    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    # Sound plays (into nothing) once the page's first gesture allows it.
    "--mute-audio",
    # WebGL on the CPU (no GPU here), which the browser offers only when asked.
    "--enable-unsafe-swiftshader",
]


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium process and one page target."""

    def __init__(self, width=1280, height=720, extra_flags=()):
        self.profile = tempfile.mkdtemp(prefix="korvane-chromium-")
        self.process = subprocess.Popen(
            [CHROMIUM, *CHROMIUM_FLAGS, *extra_flags, f"--user-data-dir={self.profile}",
             "--remote-debugging-port=0", f"--window-size={width},{height}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.console = []          # (type, text), in arrival order
        self.exceptions = []       # uncaught exceptions of the page
        self.downloads = {}        # guid: {"name": suggested file name, "state": ...}
        self._lock = threading.Condition()
        self._replies = {}
        self._next_id = 0
        self._socket = None
        try:
            self._connect(self._page_socket_url())
        except Exception:
            self.close()
            raise

    # --- Connection ---

    def _page_socket_url(self, timeout=60):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.process.poll() is not None:
                raise BrowserError(f"chromium ended at start with status {self.process.returncode}")
            if time.monotonic() > deadline:
                raise BrowserError("chromium did not open its DevTools port")
            time.sleep(0.05)
        with open(port_file) as text:
            port = text.read().split()[0]
        while True:
            try:
                import urllib.request
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as reply:
                    targets = json.load(reply)
                pages = [t for t in targets if t.get("type") == "page"]
                if pages:
                    return pages[0]["webSocketDebuggerUrl"]
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise BrowserError("chromium opened no page")
            time.sleep(0.05)

    def _connect(self, url):
        self._socket = websocket.create_connection(url, timeout=None, suppress_origin=True)
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        for domain in ("Runtime", "Page", "Log"):
            self.call(f"{domain}.enable")

    def _read_loop(self):
        while True:
            try:
                message = json.loads(self._socket.recv())
            except Exception:
                with self._lock:
                    self._socket_closed = True
                    self._lock.notify_all()
                return
            with self._lock:
                if "id" in message:
                    self._replies[message["id"]] = message
                else:
                    self._event(message)
                self._lock.notify_all()

    def _event(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(self._remote_text(a) for a in params.get("args", []))
            self.console.append((params.get("type"), text))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.exceptions.append(details.get("exception", {}).get("description") or details.get("text"))
        elif method in ("Browser.downloadWillBegin", "Page.downloadWillBegin"):
            self.downloads.setdefault(params["guid"], {"state": "inProgress"})["name"] = params.get(
                "suggestedFilename")
        elif method in ("Browser.downloadProgress", "Page.downloadProgress"):
            self.downloads.setdefault(params["guid"], {"name": None})["state"] = params.get("state")
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            self.console.append(("browser-" + entry.get("level", "info"), entry.get("text", "")))

    @staticmethod
    def _remote_text(value):
        if "value" in value:
            return str(value["value"])
        return value.get("description", "")

    def call(self, method, timeout=120, **params):
        with self._lock:
            self._next_id += 1
            number = self._next_id
        self._socket.send(json.dumps({"id": number, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        with self._lock:
            while number not in self._replies:
                if getattr(self, "_socket_closed", False):
                    raise BrowserError(f"the browser went away during {method}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError(f"no answer to {method}")
                self._lock.wait(left)
            reply = self._replies.pop(number)
        if "error" in reply:
            raise BrowserError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def close(self):
        try:
            if self._socket:
                self._socket.close()
        except Exception:
            pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- The page ---

    def open(self, url, width=1280, height=720):
        """Navigates to url with a viewport of exactly width x height."""
        self.console.clear()
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=False)
        self.call("Page.navigate", url=url)

    def before_each_document(self, source):
        """Script the page runs before any of its own, on every navigation
        from now on (to stand in for a device the browser cannot have)."""
        self.call("Page.addScriptToEvaluateOnNewDocument", source=source)

    def allow_downloads(self, folder):
        """Downloads the page offers land in folder (an empty one), under
        the names the page suggests."""
        self.download_folder = folder
        self.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=folder, eventsEnabled=True)

    def wait_for_download(self, name):
        """Until the download of that name completed; the file's path."""
        def completed():
            with self._lock:
                return any(d.get("name") == name and d.get("state") == "completed" for d in self.downloads.values())
        self.wait_for(completed, f"the download of {name}")
        return os.path.join(self.download_folder, name)

    def reload(self):
        self.console.clear()
        self.call("Page.reload", ignoreCache=True)

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")

    def lines(self):
        with self._lock:
            return list(self.console)

    def wait_for(self, predicate, what, timeout=180):
        """Until predicate() is true (it is asked again on every event and at
        least every 50 ms); raises naming what was awaited when the deadline
        (a guard against a hang, not a measure) passes."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if self.process.poll() is not None:
                raise BrowserError(f"chromium ended while waiting for {what}")
            if time.monotonic() > deadline:
                tail = "\n".join(f"  {t}: {x}" for t, x in self.lines()[-40:])
                raise BrowserError(f"timed out waiting for {what}; the page's last console lines:\n{tail}")
            with self._lock:
                self._lock.wait(0.05)

    def wait_for_line(self, fragment, timeout=180, start=0):
        """The first console line at or after index start that contains fragment."""
        def found():
            for index, (_, text) in enumerate(self.lines()[start:], start):
                if fragment in text:
                    return (index, text)
            return None
        return self.wait_for(found, f"a console line with {fragment!r}", timeout)

    def wait_for_value(self, expression, what, timeout=180):
        # Until the page's scripts have run, the names they define are not
        # there yet: a ReferenceError then means "not yet", not a failure.
        guarded = ("(() => { try { return (" + expression + "); } catch (e) { "
                   "if (e instanceof ReferenceError) return false; throw e; } })()")
        return self.wait_for(lambda: self.evaluate(guarded), what, timeout)

    def screenshot(self):
        """The page's pixels as PNG bytes."""
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    # --- Input, as the browser's own trusted events ---

    def click(self, x, y, button="left"):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, clickCount=1)

    def move_mouse(self, x, y):
        self.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)

    def touch(self, x, y):
        """One finger put down at (x, y) and lifted."""
        self.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y, "id": 1}])
        self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def key_down(self, key, code, key_code):
        self.call("Input.dispatchKeyEvent", type="rawKeyDown", key=key, code=code,
                  windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def key_up(self, key, code, key_code):
        self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)
