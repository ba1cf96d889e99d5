"""What the web tests and benchmarks share besides the browser (cdp.py):
packaging a game for the web, serving a folder on 127.0.0.1 (with the few
answers the HTTP test asks for), running the native engine on the same game,
and reading and writing PNG images with the standard library.
"""
import functools
import http.server
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
GAMES = os.path.join(HERE, "games")
# The native engine (tests: the build's; set by CTest) and the web engine.
NATIVE = os.environ.get("KORVANE_EXECUTABLE", os.path.join(SOURCE, "build", "korvane"))
WEB_ENGINE = os.environ.get("KORVANE_WEB_ENGINE", os.path.join(SOURCE, "build-web", "korvane.js"))


# --- Games ---

def game_copy(name, into):
    """A copy of the fixture game tests/web/games/<name> in the folder into
    (returned), for a test to add files to."""
    destination = os.path.join(into, name)
    shutil.copytree(os.path.join(GAMES, name), destination)
    return destination


def package(game_dir, out_dir):
    """scripts/package.sh --web with the engine built beforehand; the page's folder."""
    environment = dict(os.environ, KORVANE_WEB_ENGINE=WEB_ENGINE)
    result = subprocess.run([os.path.join(SOURCE, "scripts", "package.sh"), "--web", game_dir, out_dir],
                            env=environment, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"package.sh --web failed:\n{result.stdout}\n{result.stderr}")
    return out_dir


def run_native(game_dir, *arguments, timeout=120):
    """The native engine on the game (offscreen, software renderer, no sound
    device, no dialogs); the finished process."""
    environment = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_RENDER_DRIVER="software",
                       SDL_FRAMEBUFFER_ACCELERATION="0", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                       KORVANE_NO_DIALOGS="1")
    return subprocess.run([NATIVE, game_dir, *arguments], env=environment, capture_output=True, text=True,
                          timeout=timeout)


# --- Serving ---

class Server:
    """A static server of one folder on 127.0.0.1 (a port of its own). Paths
    under /test/ answer what the HTTP test asks: /test/hello gives a short
    text, /test/echo echoes a POST's body back, /test/count/N gives N bytes.
    cors=False leaves out the header that lets other origins read answers."""

    def __init__(self, folder, cors=True):
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def end_headers(self):
                # Pages and engines always fresh: a test packages anew each run.
                self.send_header("Cache-Control", "no-store")
                if owner.cors:
                    self.send_header("Access-Control-Allow-Origin", "*")
                super().end_headers()

            def answer(self, code, body, kind="text/plain"):
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("X-Korvane-Test", "yes")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                owner.requests.append(("GET", self.path))
                if self.path == "/test/hello":
                    return self.answer(200, b"hello from the test server")
                if self.path.startswith("/test/count/"):
                    return self.answer(200, b"x" * int(self.path.rsplit("/", 1)[1]))
                if self.path.startswith("/test/"):
                    return self.answer(404, b"no such test answer")
                return super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                owner.requests.append(("POST", self.path, self.headers.get("Content-Type"), body))
                if self.path == "/test/echo":
                    return self.answer(201, b"echo:" + body)
                return self.answer(404, b"no such test answer")

        self.cors = cors
        self.requests = []
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     functools.partial(Handler, directory=folder))
        self.port = self.httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- PNG ---

def png_write(path, width, height, rgba):
    """An RGBA image (rows top to bottom, bytes) as a PNG file."""
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_read(data):
    """(width, height, rgba bytes) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and kind in (2, 6) and interlace == 0, f"unsupported PNG {depth}/{kind}/{interlace}"
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + left) & 255
            elif kind_of_filter == 2:
                line[i] = (line[i] + up) & 255
            elif kind_of_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind_of_filter == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else upper_left)) & 255
        previous = line
        if channels == 4:
            out += line
        else:
            for i in range(0, stride, 3):
                out += line[i:i + 3] + b"\xff"
    return width, height, bytes(out)


def image_difference(a, b):
    """(largest channel difference, pixels differing by more than 2) of two
    images of the same size, as png_read gives them; alpha is not compared
    (the page's pixels are opaque, a screenshot file's need not be)."""
    (wa, ha, pa), (wb, hb, pb) = a, b
    assert (wa, ha) == (wb, hb), f"sizes differ: {wa}x{ha} and {wb}x{hb}"
    largest = 0
    differing = 0
    for i in range(0, len(pa), 4):
        d = max(abs(pa[i] - pb[i]), abs(pa[i + 1] - pb[i + 1]), abs(pa[i + 2] - pb[i + 2]))
        largest = max(largest, d)
        if d > 2:
            differing += 1
    return largest, differing
