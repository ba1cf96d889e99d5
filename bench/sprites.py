#!/usr/bin/env python3
"""The frame benchmarks: korvane's bunnymark game, the same scene in the peer engine
(LOVE 11.4) and a plain SDL loop, run one after the other on the same display with
vsync off, first on the default renderer and again with SDL_RENDER_DRIVER=software.
--scene picks the scene (see bench/bunnymark/app/main.rb): sprites (N sprites of
one texture, the default), mixed (sixteen textures interleaved), tiles (over a
background of 3,600 tiles from one atlas) or labels (N HUD labels and a paragraph).

Prints, per N, the median milliseconds per frame of each program (korvane split into
the game's Ruby tick, the native walk and packing, and the render thread, with the
busy time of both threads to show their overlap and the allocations per frame),
then each program's largest N that holds 60 fps (16.7 ms), found by bisection, and
the performance targets as ratios of the same run.

Run it through bench/sprites.sh, which starts Xvfb. korvane runs unpaced here
(engine.unpaced): a tick starts as soon as the render thread took the last frame,
so its frame time is the engine's limit instead of the 60 Hz schedule.
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

BUDGET_MS = 1000.0 / 60.0
SIZES = {"sprites": [1000, 2000, 5000, 10000, 20000], "mixed": [1000, 2000, 5000, 10000],
         "tiles": [1000, 2000, 5000, 10000], "labels": [100, 500, 2000]}
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = os.path.join(ROOT, "bench", "bunnymark")
SPRITES = os.path.join(GAME, "sprites")
LOVE_GAME = os.path.join(ROOT, "bench", "love")


def font_em_ratio(path):
    """The font's em over its ascender minus descender: the engine sizes text by
    the latter, the peer engine by the em."""
    with open(path, "rb") as f:
        data = f.read()
    tables = {}
    for i in range(struct.unpack(">H", data[4:6])[0]):
        tag, _, offset, _ = struct.unpack(">4sIII", data[12 + i * 16:28 + i * 16])
        tables[tag] = offset
    units_per_em = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
    ascender, descender = struct.unpack(">hh", data[tables[b"hhea"] + 4:tables[b"hhea"] + 8])
    return units_per_em / float(ascender - descender)


class Program:
    """One way of drawing the scene: how to run it and which environment it gets."""

    def __init__(self, key, label, kind, env=None, korvane_sets=None, executable=None):
        self.key = key
        self.label = label
        self.kind = kind  # "korvane", "sdl" or "love"
        self.env = env or {}
        self.korvane_sets = korvane_sets or []
        self.executable = executable  # another build's korvane (--compare)


def base_env(extra):
    env = dict(os.environ)
    for name in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"):
        env.pop(name, None)
    env.update({"SDL_AUDIODRIVER": "dummy", "ALSOFT_DRIVERS": "null", "KORVANE_NO_DIALOGS": "1",
                "vblank_mode": "0"})
    env.update(extra)
    return env


def command_for(program, n, args):
    frames = args.frames
    warmup = args.warmup
    if program.kind == "korvane":
        # Game options first: the framework sees only the first 253 characters.
        command = [program.executable or args.korvane, GAME, "--bunnies", str(n), "--scene", args.scene, "--frames", str(warmup + frames + 2),
                   "--set", "renderer.vsync", "false", "--set", "renderer.background_sleep", "0",
                   "--set", "engine.timings", "true", "--set", "engine.unpaced", "true",
                   "--set", "engine.timings_warmup", str(warmup)]
        for name, value in program.korvane_sets:
            command += ["--set", name, value]
    elif program.kind == "sdl":
        command = [args.sdl, "--sprites", SPRITES, "--scene", args.scene, "--font", args.font, "--bunnies", str(n),
                   "--frames", str(frames), "--warmup", str(warmup)]
    else:
        command = [args.love, LOVE_GAME, "--sprites", SPRITES, "--scene", args.scene, "--font", args.font,
                   "--em", "%.4f" % args.em, "--bunnies", str(n), "--frames", str(frames), "--warmup", str(warmup)]
    return command


def run_program(program, n, args):
    command = command_for(program, n, args)
    try:
        done = subprocess.run(command, env=base_env(program.env), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=args.timeout, cwd=os.path.dirname(command[0])
                              if program.kind == "korvane" else ROOT)
    except subprocess.TimeoutExpired:
        return {"error": "timed out"}
    text = done.stdout.decode("utf-8", "replace")
    if args.verbose:
        sys.stderr.write(text)
    result = parse_output(program.kind, text)
    if done.returncode != 0 or "frame_ms" not in result:
        result["error"] = "exit status %d" % done.returncode
        sys.stderr.write("%s N=%d failed (%s):\n%s\n" % (program.label, n, result["error"], text[-2000:]))
    return result


def parse_output(kind, text):
    result = {}
    if kind == "korvane":
        backend = re.search(r"SDL renderer backend: (\S+)", text)
        result["renderer"] = backend.group(1) if backend else "?"
        if "set renderer.avoid_software_gl to false" in text:
            result["renderer"] += " (chosen over CPU-rasterised GL)"
        line = re.search(r"Timings: (.*)", text)
        if line:
            fields = dict(pair.split("=", 1) for pair in line.group(1).split())
            for name, value in fields.items():
                try:
                    result[name] = float(value)
                except ValueError:
                    pass
    else:
        renderer = re.search(r"^RENDERER (.*)$", text, re.M)
        result["renderer"] = renderer.group(1).strip() if renderer else "?"
        line = re.search(r"RESULT frames=(\d+) median_ms=([\d.]+)", text)
        if line:
            result["frame_ms"] = float(line.group(2))
            result["frames"] = int(line.group(1))
    return result


def count_draw_calls(program, n, args):
    """GL draw calls per frame of a program at N, from an apitrace trace of a few
    frames: the median over the last frames, whose textures and glyphs are ready."""
    apitrace = shutil.which("apitrace")
    if not apitrace:
        return None
    saved = (args.frames, args.warmup)
    args.frames, args.warmup = 8, 4
    command = command_for(program, n, args)
    args.frames, args.warmup = saved
    folder = tempfile.mkdtemp(prefix="kvn-drawcalls-")
    trace = os.path.join(folder, "frames.trace")
    try:
        subprocess.run([apitrace, "trace", "--api", "gl", "-o", trace] + command, env=base_env(program.env),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=args.timeout,
                       cwd=os.path.dirname(command[0]) if program.kind == "korvane" else ROOT)
        dump = subprocess.run([apitrace, "dump", "--grep=^glDraw|SwapBuffers", "--arg-names=no", trace],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    counts, current = [], 0
    for line in dump.stdout.decode("utf-8", "replace").splitlines():
        if "SwapBuffers" in line:
            counts.append(current)
            current = 0
        elif "glDraw" in line:
            current += 1
    steady = counts[-5:]
    return statistics.median(steady) if steady else None


def run_best(program, n, args, repeat=None):
    """The best of several runs: on a shared machine a slower run means interference."""
    best = None
    for _ in range(repeat or args.repeat):
        result = run_program(program, n, args)
        if "frame_ms" in result and "error" not in result and (best is None or result["frame_ms"] < best["frame_ms"]):
            best = result
    return best or result


def holds(result):
    return "frame_ms" in result and "error" not in result and result["frame_ms"] <= BUDGET_MS


class Search:
    """One program's bisection for the largest N that holds 60 fps."""

    def __init__(self, program, table, args):
        self.program = program
        self.args = args
        held = [n for n in sorted(table) if holds(table[n])]
        failed = [n for n in sorted(table) if not holds(table[n]) and (not held or n > held[-1])]
        self.lo = held[-1] if held else 0
        self.hi = failed[0] if failed else None
        # A single table run that missed may have met a busy spell: the bound is
        # measured again like every probe before the search trusts it.
        self.hi_checked = self.hi is None

    def next_probe(self):
        if not self.hi_checked:
            return self.hi
        if self.hi is None:  # everything held so far: look further up
            probe = max(self.lo * 2, 1000)
            return probe if probe <= 320000 else None
        if self.hi - self.lo <= max(50, int(self.lo * self.args.resolution)):
            return None
        mid = (self.lo + self.hi) // 2 // 50 * 50 or 50
        return mid if self.lo < mid < self.hi else None

    def record(self, probe, held):
        if not self.hi_checked:
            self.hi_checked = True
            if held:
                self.lo, self.hi = probe, None
            return
        if held:
            self.lo = probe
        else:
            self.hi = probe


def largest_n_all(programs, tables, args):
    """Bisection of every program at once, one probe of each per round: a busy
    spell of the shared machine then slows all programs alike instead of whichever
    happened to be searching, and the ratios of the run stay fair."""
    searches = [Search(program, tables[program.key], args) for program in programs]
    while True:
        probes = [(search, search.next_probe()) for search in searches]
        probes = [(search, probe) for search, probe in probes if probe is not None]
        if not probes:
            break
        for search, probe in probes:
            held = holds(run_best(search.program, probe, args, args.bisect_repeat))
            search.record(probe, held)
            if args.verbose:
                sys.stderr.write("%s: %d %s\n" % (search.program.key, probe, "holds" if held else "misses"))
    return {search.program.key: search.lo for search in searches}


def fmt(value, width=8, digits=2):
    return ("%*.*f" % (width, digits, value)) if value is not None else "%*s" % (width, "-")


def simulation_per_sprite(r, n):
    """The simulation side per sprite: the game's tick plus the walk and packing,
    by the wall clock and by the simulation thread's CPU clock (microseconds)."""
    wall = (r["game_ms"] + r["walk_ms"]) * 1000.0 / n
    cpu = (r["game_cpu_ms"] + r["walk_cpu_ms"]) * 1000.0 / n
    return wall, cpu


def print_pass(title, programs, tables):
    print("\n## %s\n" % title)
    for program in programs:
        renderers = {r.get("renderer", "?") for r in tables[program.key].values() if r}
        print("- %-28s renderer: %s" % (program.label, ", ".join(sorted(renderers))))
    print("\nMedian ms per frame (%d+ frames after warm-up; budget %.1f ms):\n" % (ARGS.frames, BUDGET_MS))
    print("| %-8s | " % "N" + " | ".join("%-18s" % p.label[:18] for p in programs) + " |")
    print("|" + "---|" * (len(programs) + 1))
    for n in ARGS.sizes:
        cells = []
        for program in programs:
            r = tables[program.key].get(n, {})
            cells.append("%-18s" % (fmt(r.get("frame_ms"), 8) if "error" not in r else r["error"][:18]))
        print("| %-8d | " % n + " | ".join(cells) + " |")
    for program in programs:
        if program.kind != "korvane":
            continue
        print("\n%s, split per frame (ms; busy = time each thread worked on one frame):\n" % program.label)
        print("| N | game's tick | framework step | walk+pack | sim busy (CPU) | render busy: draw+present (CPU)"
              " | frame | overlap | us/sprite: game+walk (CPU) | allocs/frame sim+render (script) |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for n in ARGS.sizes:
            r = tables[program.key].get(n, {})
            if "game_ms" not in r:
                print("| %d |" % n + " - |" * 9)
                continue
            overlap = r["sim_busy_ms"] + r["render_busy_ms"] - r["frame_ms"]
            per_sprite, per_sprite_cpu = simulation_per_sprite(r, n)
            allocs = r["sim_allocs_per_tick"] + r["render_allocs_per_frame"]
            print("| %d | %.2f | %.2f | %.2f | %.2f (%.2f) | %.2f: %.2f+%.2f (%.2f) | %.2f | %.2f | %.3f (%.3f) |"
                  " %.2f (%.2f) |" % (
                      n, r["game_ms"], r["script_ms"] - r["game_ms"], r["walk_ms"], r["sim_busy_ms"],
                      r["sim_cpu_ms"], r["render_busy_ms"], r["draw_ms"], r["present_ms"], r["render_cpu_ms"],
                      r["frame_ms"], overlap, per_sprite, per_sprite_cpu, allocs, r["script_allocs_per_tick"]))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (default build/)")
    parser.add_argument("--frames", type=int, default=300, help="frames measured after the warm-up")
    parser.add_argument("--warmup", type=int, default=30, help="frames (ticks) before measuring")
    parser.add_argument("--scene", choices=sorted(SIZES), default="sprites")
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")], default=None)
    parser.add_argument("--resolution", type=float, default=0.03, help="bisection stops at this fraction of N")
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--repeat", type=int, default=1, help="runs per measurement; the fastest counts")
    parser.add_argument("--bisect-repeat", type=int, default=2, help="runs per bisection probe")
    parser.add_argument("--no-bisect", action="store_true")
    parser.add_argument("--draw-calls", type=int, default=1000, metavar="N",
                        help="count GL draw calls per frame at N with apitrace (0: skip)")
    parser.add_argument("--only", default="", help="comma-separated program keys (kv, sdl_direct, kv_gl, sdl, love,"
                        " kv_sw, sdl_sw; kv_gl_copies: korvane GL without geometry batching, only when named)")
    parser.add_argument("--compare", metavar="BUILD", help="also run the korvane of another build directory"
                        " (keys kv_compare, kv_gl_compare, kv_sw_compare)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.korvane = os.path.join(os.path.abspath(args.build), "korvane")
    args.sdl = os.path.join(os.path.abspath(args.build), "bench", "bench_bunnymark_sdl")
    args.love = shutil.which("love")
    args.font = os.path.join(os.path.abspath(args.build), "font.ttf")
    args.em = font_em_ratio(args.font)
    if args.sizes is None:
        args.sizes = SIZES[args.scene]
    ARGS = args
    for path in (args.korvane, args.sdl):
        if not os.path.exists(path):
            sys.exit("missing %s: build the korvane and bench_bunnymark_sdl targets first" % path)

    software = {"SDL_RENDER_DRIVER": "software"}
    direct = {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}
    default_pass = [
        Program("kv", "korvane (own choice)", "korvane"),
        Program("sdl_direct", "SDL sw, direct fb", "sdl", direct),
        Program("kv_gl", "korvane GL", "korvane", korvane_sets=[("renderer.avoid_software_gl", "false")]),
        Program("sdl", "SDL default", "sdl"),
        Program("love", "LOVE 11.4", "love"),
    ]
    software_pass = [
        Program("kv_sw", "korvane software", "korvane", software),
        Program("sdl_sw", "SDL software", "sdl", software),
    ]
    if args.compare:
        other = os.path.join(os.path.abspath(args.compare), "korvane")
        default_pass[1:1] = [Program("kv_compare", "korvane (compare)", "korvane", executable=other)]
        default_pass.insert(default_pass.index(next(p for p in default_pass if p.key == "kv_gl")) + 1,
                            Program("kv_gl_compare", "korvane GL (compare)", "korvane", executable=other,
                                    korvane_sets=[("renderer.avoid_software_gl", "false")]))
        software_pass.insert(1, Program("kv_sw_compare", "korvane sw (compare)", "korvane", software, executable=other))
    if "kv_gl_copies" in args.only.split(","):
        default_pass.append(Program("kv_gl_copies", "korvane GL, copies", "korvane",
                                    korvane_sets=[("renderer.avoid_software_gl", "false"),
                                                  ("renderer.batch_geometry", "false")]))
    if not args.love:
        sys.stderr.write("love is not installed (scripts/install-deps.sh --bench): skipping LOVE\n")
        default_pass = [p for p in default_pass if p.kind != "love"]
    everything = default_pass + software_pass
    if args.only:
        keep = set(args.only.split(","))
        everything = [p for p in everything if p.key in keep]
        default_pass = [p for p in default_pass if p.key in keep]
        software_pass = [p for p in software_pass if p.key in keep]

    # Interleaved by N, so that a busy spell of the machine hits every program alike.
    tables = {program.key: {} for program in everything}
    for n in args.sizes:
        for program in everything:
            tables[program.key][n] = run_best(program, n, args)
            sys.stderr.write("%-22s N=%-6d %s ms\n" % (program.label, n, tables[program.key][n].get("frame_ms")))
    largest = {}
    if not args.no_bisect:
        largest = largest_n_all(everything, tables, args)
        for program in everything:
            sys.stderr.write("%-22s holds 60 fps up to N=%d\n" % (program.label, largest[program.key]))

    draw_calls = {}
    if args.draw_calls:
        for program in default_pass:
            if program.key in ("kv_gl", "kv_gl_compare", "kv_gl_copies", "sdl", "love"):
                draw_calls[program.key] = count_draw_calls(program, args.draw_calls, args)

    print("# Frame benchmark, scene %s: %s, 1280x720, vsync off, Xvfb, best of %d run(s) per"
          " table figure and %d per bisection probe" % (args.scene, SCENES[args.scene], args.repeat,
                                                          args.bisect_repeat))
    if default_pass:
        print_pass("Default renderer", default_pass, tables)
    if software_pass:
        print_pass("SDL_RENDER_DRIVER=software (LOVE draws with GL only: see the default pass)", software_pass,
                   tables)
    if largest:
        print("\n## Largest N at 60 fps (bisection, %.0f%% resolution)\n" % (args.resolution * 100))
        for program in everything:
            print("- %-24s %6d" % (program.label, largest[program.key]))
        print_targets(largest, tables)
    if draw_calls:
        print("\n## GL draw calls per frame at N = %d (apitrace)\n" % args.draw_calls)
        for program in default_pass:
            if program.key in draw_calls:
                value = draw_calls[program.key]
                print("- %-24s %s" % (program.label, "-" if value is None else "%g" % value))
        kv, sdl = draw_calls.get("kv_gl"), draw_calls.get("sdl")
        if kv is not None and sdl is not None:
            print("- korvane / plain SDL: %g / %g (target: no more than the plain loop) %s"
                  % (kv, sdl, "met" if kv <= sdl else "MISSED"))
        if args.scene == "labels" and kv is not None:
            labels = args.draw_calls + 10
            print("- korvane per label: %g draw calls for %d labels (target: fewer than labels) %s"
                  % (kv, labels, "met" if kv < labels else "MISSED"))


def ratio_line(text, numerator, denominator, target):
    if numerator is None or not denominator:
        return
    ratio = numerator / denominator
    print("- %s: %.2f (target >= %.2f) %s" % (text, ratio, target, "met" if ratio >= target else "MISSED"))


def print_targets(largest, tables):
    print("\n## Targets (ratios of this run)\n")
    # Labels: the plain loop copies glyphs from one prepared atlas, the limit.
    raw, peer = (0.80, 3.0) if ARGS.scene == "labels" else (0.90, 2.5)
    ratio_line("korvane / SDL on the renderer korvane chooses (software, direct framebuffer)",
               largest.get("kv"), largest.get("sdl_direct"), raw)
    ratio_line("korvane / SDL on GL", largest.get("kv_gl"), largest.get("sdl"), raw)
    ratio_line("korvane / SDL with SDL_RENDER_DRIVER=software", largest.get("kv_sw"), largest.get("sdl_sw"), raw)
    ratio_line("korvane (SDL_RENDER_DRIVER=software) / LOVE", largest.get("kv_sw"), largest.get("love"), peer)
    ratio_line("korvane (own choice) / LOVE", largest.get("kv"), largest.get("love"), peer)
    for key, sdl, text in (("kv_compare", "sdl_direct", "own choice"), ("kv_gl_compare", "sdl", "GL"),
                           ("kv_sw_compare", "sdl_sw", "SDL_RENDER_DRIVER=software"),
                           ("kv_gl_copies", "sdl", "GL without geometry batching")):
        ratio_line("korvane (compare/variant) / SDL, %s" % text, largest.get(key), largest.get(sdl), raw)
    if ARGS.scene != "sprites":
        return
    for key in ("kv", "kv_gl", "kv_sw"):
        rows = [(n, r) for n, r in sorted(tables.get(key, {}).items()) if "game_ms" in r]
        if not rows:
            continue
        # At the largest N the fixed cost of a tick is spread thinnest: the figure is
        # the cost of one more sprite.
        n_top, top = rows[-1]
        worst, worst_cpu = simulation_per_sprite(top, n_top)
        allocs = max(r["sim_allocs_per_tick"] + r["render_allocs_per_frame"] for _, r in rows)
        script = max(r["script_allocs_per_tick"] for _, r in rows)
        print("- %s: simulation side (game's tick + walk and packing) %.3f us per sprite per tick at N = %d"
              " (target <= 0.70) %s; %.3f us of the thread's CPU time; the game's tick alone %.3f us,"
              " the framework's step %.3f ms per tick" % (
                  key, worst, n_top, "met" if worst <= 0.70 else "MISSED", worst_cpu,
                  top["game_ms"] * 1000.0 / n_top, top["script_ms"] - top["game_ms"]))
        print("- %s: native allocations per frame in the steady state, at most %.3f (target 0) %s;"
              " script heap allocations per tick at most %.3f" % (key, allocs, "met" if allocs == 0 else "MISSED",
                                                                   script))


SCENES = {
    "sprites": "N moving 32x32 sprites of one texture",
    "mixed": "N moving 32x32 sprites of sixteen textures, interleaved",
    "tiles": "N moving 32x32 sprites over 3,600 16x16 tiles of one atlas",
    "labels": "N HUD labels in three sizes and colours, numbers changing every frame, and a 500-character"
              " paragraph in ten lines",
}
ARGS = None

if __name__ == "__main__":
    main()
