#!/usr/bin/python3
"""The web build's figures, in headless Chromium (see bench/README.md):

  bench/web.py [--sizes 1000,2000,4000,8000] [--seconds 5] [--renderer software]

- download size: the packaged sprite game's files (korvane.wasm, korvane.js,
  game.data, game.data.js, index.html), each gzip'd as a static host sends
  them;
- page load to first frame: from the start of the page's navigation to the
  first frame that shows a tick of the game (the engine's own mark), three
  loads in a fresh browser each (an empty cache), the median;
- sprites: bench/bunnymark's sprite scene in the page, frames drawn per second
  at each N (the page's loop runs once per animation frame, so 60 is the top),
  beside the native engine's frames per second on the same scene (SDL's
  software renderer, offscreen, unpaced, from its own timings); then the
  largest N each draws at 60 frames a second, by straight lines between the
  sizes measured, and their ratio.

Uses the web engine build-web/korvane.js (or $KORVANE_WEB_ENGINE) and the
native engine build/korvane (or $KORVANE_EXECUTABLE); packages with
scripts/package.sh --web. Takes about a minute per size.
"""
import argparse
import gzip
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import cdp  # noqa: E402
import webpage  # noqa: E402

PAGE_FILES = ("korvane.wasm", "korvane.js", "game.data", "game.data.js", "index.html")
BUDGET_MS = 1000.0 / 60.0


def largest_n_at_60(points, paced):
    """The largest N drawn within a 60 Hz frame, from (N, ms per frame) in
    increasing N, by a straight line between the two sizes either side of the
    budget. A paced page's loop never draws faster than 60, so a size at the
    cap says only that its frame fits: the first size over the budget is then
    scaled down in proportion (not below the size that fit). Past the last
    size: proportionally for an unpaced engine, None for the page."""
    for k, (n, ms) in enumerate(points):
        if ms > BUDGET_MS:
            if k == 0:
                return n * BUDGET_MS / ms
            n0, t0 = points[k - 1]
            if paced:
                return max(n0, n * BUDGET_MS / ms)
            return n0 + (n - n0) * (BUDGET_MS - t0) / (ms - t0)
    if paced or not points:
        return None
    n, ms = points[-1]
    return n * BUDGET_MS / ms


def sprite_game(into, count):
    """A copy of the bunnymark game that runs the sprite scene with count
    sprites without command-line words (a page has none)."""
    game = os.path.join(into, f"bunnymark-{count}")
    shutil.copytree(os.path.join(HERE, "bunnymark"), game)
    main = os.path.join(game, "app", "main.rb")
    with open(main) as text:
        source = text.read()
    with open(main, "w") as text:
        text.write(f'$bench_words = "--bunnies {count} --frames 100000000 --scene sprites".split(" ")\n' + source)
    return game


def gzip_size(folder):
    total = 0
    for name in PAGE_FILES:
        with open(os.path.join(folder, name), "rb") as data:
            total += len(gzip.compress(data.read(), 9))
    return total


def page_figures(folder, seconds, loads, query=""):
    """(first-frame milliseconds of each load, frames per second). Each load
    is a fresh browser with an empty cache, as a player's first visit."""
    firsts = []
    first_frame = "typeof Module !== 'undefined' && Module.korvaneFirstFrameAt !== undefined"
    with webpage.Server(folder) as server:
        for load in range(loads):
            with cdp.Browser() as browser:
                browser.open(server.url + "index.html" + query)
                browser.wait_for_value(first_frame, "the first frame")
                firsts.append(browser.evaluate("Module.korvaneFirstFrameAt"))
                if load < loads - 1:
                    continue
                # A second of settling, then the frames drawn over the measured span.
                browser.wait_for_value("Module.korvaneFrames > 60", "a second of frames")
                start_frames, start = browser.evaluate("Module.korvaneFrames"), time.monotonic()
                time.sleep(seconds)
                frames, end = browser.evaluate("Module.korvaneFrames"), time.monotonic()
    return firsts, (frames - start_frames) / (end - start)


def native_frame_ms(count, seconds):
    """The native engine's median frame time on the same scene (offscreen,
    SDL's software renderer, unpaced), from its own timings line."""
    frames = int(seconds * 60)
    result = webpage.run_native(os.path.join(HERE, "bunnymark"), "--bunnies", str(count), "--scene", "sprites",
                                "--frames", str(frames + 62), "--set", "renderer.vsync", "false",
                                "--set", "engine.timings", "true", "--set", "engine.unpaced", "true",
                                "--set", "engine.timings_warmup", "60", timeout=900)
    line = re.search(r"Timings: (.*)", result.stdout + result.stderr)
    if not line:
        return None
    fields = dict(pair.split("=", 1) for pair in line.group(1).split() if "=" in pair)
    return float(fields["frame_ms"]) if "frame_ms" in fields else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,2000,4000,8000")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--loads", type=int, default=3)
    parser.add_argument("--renderer", default="", help="SDL's renderer in the page (software: the native one's)")
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="korvane-web-bench-")
    try:
        page_points, native_points = [], []
        for index, count in enumerate(int(n) for n in options.sizes.split(",")):
            folder = webpage.package(sprite_game(work, count), os.path.join(work, f"page-{count}"))
            if index == 0:
                size = gzip_size(folder)
                print(f"download size (gzip'd {', '.join(PAGE_FILES)}): {size / 1e6:.2f} MB")
            query = f"?renderer={options.renderer}" if options.renderer else ""
            firsts, fps = page_figures(folder, options.seconds, options.loads if index == 0 else 1, query)
            if index == 0:
                print("page load to first frame: " + ", ".join(f"{ms:.0f} ms" for ms in firsts)
                      + f" (median {statistics.median(firsts):.0f} ms)")
            native = native_frame_ms(count, options.seconds)
            native_text = f"{1000 / native:.0f} frames per second natively (unpaced)" if native else "native: no timings"
            print(f"sprites {count}: {fps:.1f} frames per second in the page (paced, 60 at most); {native_text}",
                  flush=True)
            # A paced page a frame or two short of 60 is at the cap, not over the budget.
            page_points.append((count, BUDGET_MS if fps >= 58 else 1000.0 / fps))
            if native:
                native_points.append((count, native))
        page_n, native_n = largest_n_at_60(page_points, True), largest_n_at_60(native_points, False)
        sizes = page_points[-1][0] if page_points else 0
        page_text = f"{page_n:.0f}" if page_n else f"more than {sizes} (60 fps at every size measured)"
        native_text = f"{native_n:.0f}" if native_n else "-"
        ratio = f", ratio {page_n / native_n:.2f} (target at least 0.5)" if page_n and native_n else ""
        print(f"largest N at 60 fps: page {page_text}, native {native_text}{ratio}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
