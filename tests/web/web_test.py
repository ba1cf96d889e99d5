#!/usr/bin/python3
"""The web build in a real browser: each case packages a small game of
tests/web/games with scripts/package.sh --web, serves it from 127.0.0.1 and
drives headless Chromium through its DevTools protocol (cdp.py).

  web_test.py [WebTest.test_name ...]

KORVANE_WEB_ENGINE names the web engine's korvane.js (built beforehand, CTest's
web.engine does it), KORVANE_EXECUTABLE the native engine the pixels and the
replay are compared with. Every wait is for something the page does (a console
line, a value); its deadline only guards against a hang.
"""
import base64
import json
import math
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import webpage  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# Where a failing case leaves its images and pages for a look.
ARTIFACTS = os.environ.get("KORVANE_WEB_ARTIFACTS", os.path.join(tempfile.gettempdir(), "korvane-web-test"))


def quad_png(path):
    """4x4 pixels in four opaque quadrants: red, green / blue, yellow."""
    colours = {(0, 0): (255, 0, 0), (0, 1): (0, 255, 0), (1, 0): (0, 0, 255), (1, 1): (255, 255, 0)}
    rgba = bytearray()
    for row in range(4):
        for column in range(4):
            rgba += bytes(colours[(row // 2, column // 2)]) + b"\xff"
    webpage.png_write(path, 4, 4, bytes(rgba))


def solid_png(path, size, colour):
    webpage.png_write(path, size, size, bytes(colour) * size * size)


def tone_wav(path, seconds=1.0, rate=22050):
    """A quiet 440 Hz sine, 16-bit mono."""
    count = int(seconds * rate)
    samples = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(count))
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(samples))
    with open(path, "wb") as out:
        out.write(header + samples)


# A standard-layout game pad behind navigator.getGamepads, for a browser that
# has none: window.__pad.press(button, down) presses or releases a button.
STAND_IN_PAD = """
(() => {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  const pad = { id: 'korvane stand-in pad', index: 0, connected: true, mapping: 'standard',
                timestamp: 0, axes: [0, 0, 0, 0], buttons: buttons };
  pad.press = (button, down) => {
    buttons[button] = { pressed: down, touched: down, value: down ? 1 : 0 };
    pad.timestamp = performance.now();
  };
  window.__pad = pad;
  Object.defineProperty(Navigator.prototype, 'getGamepads', { configurable: true, value: () => [pad] });
})();
"""


class WebTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-web-")
        self.servers = []
        self.browser = None

    def tearDown(self):
        if self.browser:
            self.browser.close()
        for server in self.servers:
            server.close()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- Helpers ---

    def game(self, name, prepare=None):
        """A copy of the fixture game, changed by prepare(game_dir)."""
        game_dir = webpage.game_copy(name, self.work)
        if prepare:
            prepare(game_dir)
        return game_dir

    def page(self, game_dir, query="", width=1280, height=720):
        """Packages the game, serves it and opens it in a new browser."""
        folder = webpage.package(game_dir, os.path.join(self.work, "page-" + os.path.basename(game_dir)))
        server = self.serve(folder)
        self.browser = cdp.Browser(width, height)
        self.browser.open(server.url + "index.html" + query, width, height)
        return server

    def serve(self, folder, cors=True):
        server = webpage.Server(folder, cors)
        self.servers.append(server)
        return server

    def line(self, fragment, start=0):
        return self.browser.wait_for_line(fragment, start=start)[1]

    def start_page(self, x=1270, y=10):
        """The player's first click (in a corner, away from the game's
        objects): the page's sound may start and the notice goes."""
        self.browser.click(x, y)
        self.browser.wait_for_value("Module.korvaneStarted", "the page to take the first click")

    def frames_later(self, count):
        """Until count more frames were drawn."""
        now = self.browser.evaluate("Module.korvaneFrames || 0")
        self.browser.wait_for_value(f"(Module.korvaneFrames || 0) >= {now + count}", f"{count} more frames")

    def keep(self, name, data):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def page_file(self, path):
        """A file of the page's file system, as bytes."""
        encoded = self.browser.evaluate(
            f"(() => {{ const b = FS.readFile({json.dumps(path)}); let s = ''; "
            "for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768)); "
            "return btoa(s); })()")
        return base64.b64decode(encoded)

    def write_dir(self):
        return self.browser.evaluate("Module.korvaneWriteDirPath")

    def native_production(self, game_dir, *arguments):
        """The native engine on a production copy of the game (its files go to
        a data directory of the test's own); (process, write directory)."""
        native_dir = os.path.join(self.work, "native-" + os.path.basename(game_dir))
        shutil.copytree(game_dir, native_dir)
        open(os.path.join(native_dir, "metadata", "korvane_production_build"), "w").close()
        data_home = os.path.join(self.work, "data-home")
        os.environ["XDG_DATA_HOME"] = data_home
        try:
            process = webpage.run_native(native_dir, *arguments)
        finally:
            del os.environ["XDG_DATA_HOME"]
        with open(os.path.join(game_dir, "metadata", "game_metadata.txt")) as text:
            meta = dict(line.split("=", 1) for line in text if "=" in line and not line.startswith("#"))
        return process, os.path.join(data_home, meta["devtitle"].strip(), meta["gametitle"].strip())

    # --- Drawing ---

    def test_pixels_match_the_native_engine(self):
        def prepare(game_dir):
            os.makedirs(os.path.join(game_dir, "sprites"))
            os.makedirs(os.path.join(game_dir, "fonts"))
            quad_png(os.path.join(game_dir, "sprites", "quad.png"))
            shutil.copy(FONT, os.path.join(game_dir, "fonts", "mono.ttf"))
        game_dir = self.game("scene", prepare)

        native, native_data = self.native_production(game_dir)
        self.assertEqual(native.returncode, 0, native.stdout + native.stderr)
        with open(os.path.join(native_data, "scene.png"), "rb") as shot:
            native_png = shot.read()
        native_image = webpage.png_read(native_png)

        # SDL's software renderer in the page too: the same drawing code must
        # give the same pixels; what differs is the port's doing.
        self.page(game_dir, "?renderer=software")
        self.line("scene: drawn")
        self.start_page()
        self.line("scene: click")
        self.frames_later(3)
        page_png = self.browser.screenshot()
        page_image = webpage.png_read(page_png)
        largest, differing = webpage.image_difference(native_image, page_image)
        if differing or os.environ.get("KORVANE_WEB_KEEP"):
            self.keep("pixels-native.png", native_png)
            self.keep("pixels-page.png", page_png)
        self.assertEqual(differing, 0, f"{differing} pixels differ by more than 2 (largest {largest}); "
                                       f"images in {ARTIFACTS}")

        # The engine's own screenshot in the page (a file in the write
        # directory) is the native one within the same tolerance: SDL blends
        # with the processor's vector instructions natively and in plain C in
        # the page, which round an alpha blend a step apart at times.
        page_shot = webpage.png_read(self.page_file(self.write_dir() + "scene.png"))
        largest, differing = webpage.image_difference(native_image, page_shot)
        self.assertEqual(differing, 0, f"{differing} pixels of the page's own screenshot differ (largest {largest})")

    def test_hd_variant_on_a_large_canvas(self):
        def prepare(game_dir):
            os.makedirs(os.path.join(game_dir, "sprites"))
            solid_png(os.path.join(game_dir, "sprites", "hero.png"), 8, (255, 0, 0, 255))
            solid_png(os.path.join(game_dir, "sprites", "hero@200.png"), 16, (0, 255, 0, 255))
        self.page(self.game("hd", prepare), width=2560, height=1440)
        self.line("hd: texture scale 200")
        self.start_page()
        self.frames_later(3)
        width, height, rgba = webpage.png_read(self.browser.screenshot())
        self.assertEqual((width, height), (2560, 1440))
        # The sprite's middle: logical (200, 200), y up, at twice the scale.
        at = ((height - 400) * width + 400) * 4
        self.assertEqual(tuple(rgba[at:at + 3]), (0, 255, 0))

    # --- Input ---

    def test_keys_clicks_touches_and_pads_reach_the_game(self):
        # Headless Chromium has no game pad: one stands in for it, behind the
        # page's Gamepad API, before the engine looks for pads at start.
        game_dir = self.game("input")
        folder = webpage.package(game_dir, os.path.join(self.work, "page-input"))
        server = self.serve(folder)
        self.browser = cdp.Browser()
        self.browser.before_each_document(STAND_IN_PAD)
        self.browser.open(server.url + "index.html")
        self.browser.wait_for_value("Module.korvaneFrames > 2", "the game's first frames")
        self.browser.evaluate("window.__prevented = []; window.addEventListener('keydown', "
                              "(e) => window.__prevented.push(e.key + ':' + e.defaultPrevented))")
        # A click at the page's middle is the game's (640, 360) and gives the
        # canvas the keyboard.
        self.browser.click(640, 360)
        self.line("input: click at 640, 360")
        self.assertTrue(self.browser.evaluate("document.activeElement === Module.canvas"))

        mark = len(self.browser.lines())
        self.browser.key_down("ArrowRight", "ArrowRight", 39)
        self.line("input: square at 620", start=mark)
        self.browser.key_up("ArrowRight", "ArrowRight", 39)
        self.browser.key_down(" ", "Space", 32)
        self.browser.key_up(" ", "Space", 32)
        self.line("input: space at tick", start=mark)
        self.browser.key_down("ArrowDown", "ArrowDown", 40)
        self.browser.key_up("ArrowDown", "ArrowDown", 40)
        # Keys the browser would scroll with stay with the game.
        prevented = self.browser.evaluate("window.__prevented")
        for key in ("ArrowRight:true", " :true", "ArrowDown:true"):
            self.assertIn(key, prevented)
        self.assertEqual(self.browser.evaluate("window.scrollX + window.scrollY"), 0)

        # A finger is a touch point of the game, in its coordinates (y up);
        # the first finger is also the mouse, as natively: one click, there.
        mark = len(self.browser.lines())
        self.browser.touch(320, 180)
        self.assertEqual(self.line("input: finger at", start=mark), "input: finger at 320, 540 touches 1")
        self.frames_later(3)
        clicks = [text for _, text in self.browser.lines()[mark:] if text.startswith("input: click")]
        self.assertEqual(clicks, ["input: click at 320, 540"])

        # The pad's A reaches controller_one, pressed and released.
        mark = len(self.browser.lines())
        self.browser.evaluate("window.__pad.press(0, true)")
        self.line("input: pad a down", start=mark)
        self.browser.evaluate("window.__pad.press(0, false)")
        self.line("input: pad a up", start=mark)

    # --- Files ---

    def test_saves_survive_a_reload(self):
        self.page(self.game("saves"))
        self.line("saves: none yet")
        self.line("saves: written true")
        self.browser.wait_for_value("(s => s.stored >= 1 && !s.pending && !s.running)(Module.korvaneSaveState())",
                                    "the save to be stored in IndexedDB")
        self.browser.reload()
        self.line("saves: read back whole")
        self.assertFalse(any("saves: none yet" in text for _, text in self.browser.lines()))

    # --- HTTP ---

    def test_requests_arrive_with_their_results(self):
        other = self.serve(self.work, cors=False)  # another origin that allows no one

        def prepare(game_dir):
            os.makedirs(os.path.join(game_dir, "data"), exist_ok=True)
            with open(os.path.join(game_dir, "data", "urls.txt"), "w") as urls:
                urls.write("hello /test/hello\necho /test/echo\nform /test/echo\nlarge /test/count/1000\n"
                           f"blocked {other.url}test/hello\n")
        game_dir = self.game("http", prepare)
        folder = webpage.package(game_dir, os.path.join(self.work, "page-http"))
        server = self.serve(folder)
        # The page's own origin, now that its port is known.
        urls_path = os.path.join(game_dir, "data", "urls.txt")
        with open(urls_path) as urls:
            text = urls.read().replace(" /test/", f" {server.url}test/")
        with open(urls_path, "w") as urls:
            urls.write(text)
        webpage.package(game_dir, folder)
        self.browser = cdp.Browser()
        self.browser.open(server.url + "index.html")

        self.assertIn('code 200 data "hello from the test server" read 26 header yes error nil',
                      self.line("http: hello "))
        self.assertIn('code 201 data "echo:ping from the page"', self.line("http: echo "))
        self.assertIn('code 201 data "echo:name=a+b%26c"', self.line("http: form "))
        self.assertIn("code -1", self.line("http: large "))
        self.assertIn("larger than 100 bytes", self.line("http: large "))
        blocked = self.line("http: blocked ")
        self.assertIn("code -1", blocked)
        self.assertIn("CORS", blocked)
        self.line("http: refused not started")
        # The refusal's reason is in the page's console as an error.
        errors = [text for kind, text in self.browser.lines() if kind == "error"]
        self.assertTrue(any("Request failed" in text and "CORS" in text for text in errors), errors)
        posts = [r for r in server.requests if r[0] == "POST"]
        self.assertIn(("POST", "/test/echo", "text/plain", b"ping from the page"), posts)
        self.assertIn(("POST", "/test/echo", "application/x-www-form-urlencoded", b"name=a+b%26c"), posts)

    # --- Sound ---

    def test_sound_starts_with_the_first_click(self):
        def prepare(game_dir):
            os.makedirs(os.path.join(game_dir, "sounds"))
            tone_wav(os.path.join(game_dir, "sounds", "tone.wav"))
        self.page(self.game("audio", prepare))
        self.line("audio: tick 40 playtime 0.0")
        self.assertIn("suspended", self.browser.evaluate("Module.korvaneAudioStates()"))
        # Until then the engine draws its notice over the game.
        width, height, rgba = webpage.png_read(self.browser.screenshot())
        # Its dark band spans the canvas's middle; its text is in the centre,
        # so the band is sampled near the left edge.
        band = ((height // 2) * width + 20) * 4
        above = ((height // 4) * width + 20) * 4
        self.assertLess(max(rgba[band:band + 3]), 60, "no dark notice band across the middle")
        self.assertGreater(max(rgba[above:above + 3]), max(rgba[band:band + 3]), "the band darkens nothing")

        mark = len(self.browser.lines())
        self.start_page()
        self.browser.wait_for_value("Module.korvaneAudioStates().every((s) => s === 'running')",
                                    "the page's audio to run")

        def playing():
            for _, text in self.browser.lines()[mark:]:
                if text.startswith("audio: tick") and float(text.rsplit(" ", 1)[1]) > 0:
                    return text
            return None
        self.browser.wait_for(playing, "the tone's playtime to move")

    # --- Errors ---

    def test_a_raising_tick_is_reported_and_the_page_lives_on(self):
        self.page(self.game("errors"))
        self.browser.wait_for(
            lambda: any(kind == "error" and "boom from the game at tick 10" in text
                        for kind, text in self.browser.lines()),
            "the exception on the console as an error")
        self.start_page()
        # The report is drawn on the canvas too: the console slides down over
        # the game (its dark background) with the report's lines in the
        # colour of errors.
        self.frames_later(90)
        page_png = self.browser.screenshot()
        width, height, rgba = webpage.png_read(page_png)

        def pixel(x, y):
            at = (y * width + x) * 4
            return tuple(rgba[at:at + 3])
        reddish = sum(1 for y in range(0, height, 2) for x in range(0, width, 2)
                      if (lambda r, g, b: r > 180 and g < 140 and b < 140 and r - g > 80)(*pixel(x, y)))
        dark = sum(1 for y in range(0, height, 8) for x in range(0, width, 8) if max(pixel(x, y)) < 40)
        if reddish < 20 or dark * 64 < width * height // 2:
            self.keep("errors-page.png", page_png)
        self.assertGreaterEqual(reddish, 20, f"no report lines in the colour of errors on the canvas ({ARTIFACTS})")
        self.assertGreater(dark * 64, width * height // 2, "the console's background does not cover the game")
        self.assertEqual(self.browser.exceptions, [])

    # --- Settings and what the page lacks ---

    def test_the_address_sets_cvars_and_the_log_names_what_a_page_lacks(self):
        self.page(self.game("settings"), "?set=renderer.vsync:false&set=no-colon")
        self.assertEqual(self.line("settings: vsync "), "settings: vsync false")
        lines = self.browser.lines()
        # The game's puts is a plain console.log line, not an error.
        self.assertIn(("log", "settings: vsync false"), lines)
        errors = [text for kind, text in lines if kind == "error"]
        self.assertTrue(any("?set=no-colon is not NAME:VALUE" in text for text in errors), errors)
        lacking = [text for _, text in lines if "Not in a browser: " in text]
        for what in ("development server", "hot reload", "native extensions", "crash handler",
                     "command-line switches"):
            self.assertEqual(sum(what in text for text in lacking), 1, (what, lacking))
        # Informative lines are not errors on the page's console.
        self.assertFalse(any("Not in a browser" in text for text in errors))

    # --- The engine's services ---

    def test_services_answer_as_natively(self):
        game_dir = self.game("services")
        native, _ = self.native_production(game_dir)
        self.assertEqual(native.returncode, 0, native.stderr)
        expected = [line for line in native.stdout.splitlines() if line.startswith("svc: ")]
        self.assertIn("svc: done true", expected)

        self.page(game_dir)
        self.line("svc: done")
        page_lines = [text for _, text in self.browser.lines() if text.startswith("svc: ")]
        self.assertEqual(page_lines, expected)
        # The page's interpreter counts characters and reads floats exactly.
        self.assertEqual(self.line("page: "), 'page: [5, "olléh", 8.51525]')

    # --- Recording ---

    def test_a_replay_recorded_in_the_page_verifies_natively(self):
        game_dir = self.game("replay")
        self.page(game_dir)
        self.line("replay: recording")
        self.start_page()
        self.browser.key_down("ArrowRight", "ArrowRight", 39)
        self.frames_later(20)
        self.browser.key_up("ArrowRight", "ArrowRight", 39)
        for _ in range(3):
            self.browser.key_down(" ", "Space", 32)
            self.browser.key_up(" ", "Space", 32)
            self.frames_later(5)
        self.line("replay: saved")
        # The replay and the frame hashes the recorder writes beside it,
        # through the page's own download (what a player or game maker uses).
        downloads = os.path.join(self.work, "downloads")
        os.makedirs(downloads)
        self.browser.allow_downloads(downloads)
        for name in ("replay.txt", "replay.txt.hashes"):
            self.assertTrue(self.browser.evaluate(f"korvane.download({json.dumps(name)})"))
            path = self.browser.wait_for_download(name)
            with open(path, "rb") as downloaded:
                data = downloaded.read()
            self.assertEqual(data, self.page_file(self.write_dir() + name))
            with open(os.path.join(game_dir, name), "wb") as out:
                out.write(data)
        # A file that is not there is said on the console, and nothing arrives.
        self.assertFalse(self.browser.evaluate("korvane.download('no-such-file.txt')"))
        self.line("korvane: no file no-such-file.txt to download")
        native, _ = self.native_production(game_dir, "--replay", "replay.txt", "--verify")
        last = native.stdout.strip().splitlines()[-1] if native.stdout.strip() else ""
        self.assertEqual(native.returncode, 0, native.stdout[-3000:] + native.stderr[-2000:])
        self.assertRegex(last, r"^\d+ ticks matched, 0 differed$")


if __name__ == "__main__":
    unittest.main()
