#!/usr/bin/env python3
"""The start-up benchmark: korvane's bench/startup game and the same scene in the
peer engine (bench/love_startup), each drawing two frames and quitting, run in
alternating pairs on one display. Prints, per program, the medians of the wall
time from exec to exit, of exec to the first presented frame and of the peak
resident memory; the medians of the per-pair ratios; and korvane's own split of
start-up by phase (the "Start-up:" line of engine.startup_timings), one row per
phase and one column per build.

--game DIR runs another game instead (the sample game: --game mygame); a game that
does not quit by itself is ended with SIGTERM once its timing line is out, and
the peer engine is left out. --compare BUILD adds the korvane of another build
directory (an older commit, say) to every round, so before and after are
measured side by side. Run it through bench/startup.sh, which starts Xvfb. Both
programs run with their default settings (korvane paces ticks at 60 Hz);
--korvane-set adds settings.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = os.path.join(ROOT, "bench", "startup")
PNG = os.path.join(GAME, "sprites", "bunny.png")
LOVE_GAME = os.path.join(ROOT, "bench", "love_startup")
# The phases of the main thread, in start-up order (older builds name some that
# later builds moved off the main thread's path, and the reverse), then the work
# off that path, then what follows start-up.
PHASES = [
    ("sdl", "SDL core, log, cvars, command line (older builds: and the video subsystem)"),
    ("threads", "stream pool, janitor threads"),
    ("filesystem", "PhysicsFS and the mounts"),
    ("cvars_metadata", "metadata, cvars files, write directory, log file"),
    ("video", "SDL's video subsystem (the display connection)"),
    ("controllers", "controller mappings and subsystem"),
    ("interpreter", "interpreter and framework image (later builds: waiting for its thread)"),
    ("window", "window, renderer, fallback textures"),
    ("fonts", "the fallback font"),
    ("audio", "audio device (later builds: waiting for its thread, then its set-up)"),
    ("runtime", "bindings, runtime object, texture atlas table"),
    ("startup_frame", "the start-up frame drawn and presented"),
]
OFFPATH = [
    ("interpreter_thread", "interpreter and framework image, on its own thread"),
    ("audio_thread", "opening the audio device, on its own thread"),
    ("controllers", "controllers, after the start-up frame"),
    ("fonts", "fallback font, after the start-up frame"),
]
AFTER = [
    ("startup", "main to the end of start-up"),
    ("warmup", "framework steps before the game's first tick"),
    ("first_tick", "the game's first tick"),
    ("first_present", "main to the game's first frame presented"),
    ("second_present", "main to the game's second frame presented"),
]


def base_env():
    env = dict(os.environ)
    for name in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"):
        env.pop(name, None)
    env.update({"SDL_AUDIODRIVER": "dummy", "ALSOFT_DRIVERS": "null", "KORVANE_NO_DIALOGS": "1"})
    return env


def parse_timing_line(text, start):
    """The fields of korvane's "Start-up:" line, split into the phases on the main
    thread's path and the work off it (fields after startup_ms in later builds)."""
    line = re.search(r"Start-up: (.*)", text)
    if not line:
        return None
    fields = {}
    offpath = {}
    after_startup = False
    for pair in line.group(1).split():
        name, value = pair.split("=", 1)
        if name == "startup_ms":
            after_startup = True
        elif after_startup and name.endswith("_ms") and name[:-3] in dict(OFFPATH):
            offpath[name] = float(value)
            continue
        fields[name] = float(value)
    result = dict(fields)
    for name, value in offpath.items():
        result["offpath_" + name] = value
    result["first_ms"] = (int(fields["first_present_at_ns"]) - start) / 1e6
    result["exec_to_main_ms"] = (int(fields["main_at_ns"]) - start) / 1e6
    result["startup_shown_ms"] = result["exec_to_main_ms"] + result["startup_ms"]
    return result


def run(kind, args):
    if kind.startswith("korvane"):
        executable = args.korvane if kind == "korvane" else args.compare_korvane
        command = [executable, args.game, "--set", "engine.startup_timings", "true"]
        for name, value in args.korvane_set or []:
            command += ["--set", name, value]
        cwd = os.path.dirname(executable)
    else:
        command = [args.love, LOVE_GAME, "--png", PNG]
        cwd = ROOT
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen(command, env=base_env(), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    chunks = []
    ended_by_us = False
    if kind.startswith("korvane") and not args.quits:
        # A game that runs on: read until the timing line is out, then end it.
        timer = threading.Timer(args.timeout, child.kill)
        timer.start()
        for raw in iter(child.stdout.readline, b""):
            chunks.append(raw)
            if b"Start-up: " in raw:
                child.send_signal(signal.SIGTERM)
                ended_by_us = True
                break
        timer.cancel()
    chunks.append(child.stdout.read())
    _, status, usage = os.wait4(child.pid, 0)
    end = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child.returncode = os.waitstatus_to_exitcode(status)
    text = b"".join(chunks).decode("utf-8", "replace")
    if args.verbose:
        sys.stderr.write(text)
    result = {"rss_mib": usage.ru_maxrss / 1024.0}
    if not ended_by_us:
        result["wall_ms"] = (end - start) / 1e6
    if child.returncode != 0:
        result["error"] = "exit status %d" % child.returncode
        sys.stderr.write("%s failed (%s):\n%s\n" % (kind, result["error"], text[-2000:]))
    if kind.startswith("korvane"):
        timing = parse_timing_line(text, start)
        if timing:
            result.update(timing)
            if "wall_ms" in result:
                result["exit_ms"] = result["wall_ms"] - result["exec_to_main_ms"] - result["second_present_ms"]
        else:
            result["error"] = result.get("error", "no Start-up: line")
        backend = re.search(r"SDL renderer backend: (\S+)", text)
        result["renderer"] = backend.group(1) if backend else "?"
    else:
        line = re.search(r"FIRST_PRESENT_NS (\d+)", text)
        if line:
            result["first_ms"] = (int(line.group(1)) - start) / 1e6
    return result


def median(results, key):
    values = [r[key] for r in results if key in r and "error" not in r]
    return statistics.median(values) if values else None


def fmt(value, digits=1):
    return "-" if value is None else "%.*f" % (digits, value)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (default build/)")
    parser.add_argument("--pairs", type=int, default=21, help="rounds (pairs of runs)")
    parser.add_argument("--game", default=GAME, help="the game korvane runs (default bench/startup)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a run may take to log its timing line")
    parser.add_argument("--korvane-set", nargs=2, action="append", metavar=("NAME", "VALUE"),
                        help="an extra --set for korvane (repeatable)")
    parser.add_argument("--compare", metavar="BUILD", help="another build directory whose korvane runs too")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.game = os.path.abspath(args.game)
    args.quits = os.path.samefile(args.game, GAME)
    args.korvane = os.path.join(os.path.abspath(args.build), "korvane")
    args.compare_korvane = os.path.join(os.path.abspath(args.compare), "korvane") if args.compare else None
    args.love = shutil.which("love") if args.quits else None
    if not os.path.exists(args.korvane):
        sys.exit("missing %s: build the korvane target first" % args.korvane)
    kinds = ["korvane"] + (["korvane_compare"] if args.compare else []) + (["love"] if args.love else [])
    if args.quits and not args.love:
        sys.stderr.write("love is not installed (scripts/install-deps.sh --bench): korvane alone\n")

    runs = {kind: [] for kind in kinds}
    pairs = []
    for i in range(args.pairs):
        # Alternating order: neither program always follows the other.
        order = kinds if i % 2 == 0 else list(reversed(kinds))
        pair = {}
        for kind in order:
            pair[kind] = run(kind, args)
            runs[kind].append(pair[kind])
        pairs.append(pair)
        sys.stderr.write("round %d: %s\n" % (i + 1, "  ".join(
            "%s first frame %s ms (from main %s)" % (k, fmt(pair[k].get("first_ms"), 0),
                                                     fmt(pair[k].get("first_present_ms"), 0))
            for k in kinds)))

    game = os.path.relpath(args.game, ROOT)
    print("# Start-up benchmark: %s, %d %s, Xvfb" % (game, args.pairs,
                                                     "alternating rounds" if len(kinds) > 1 else "runs"))
    extra = " ".join("--set %s %s" % (n, v) for n, v in args.korvane_set or [])
    print("\nkorvane renderer: %s%s" % (", ".join(sorted({r.get("renderer", "?") for r in runs["korvane"]})),
                                        "; korvane settings: " + extra if extra else ""))
    if args.compare:
        print("korvane_compare: %s" % args.compare_korvane)
    print()
    print("| program | exec to exit (ms) | exec to first frame (ms) | main to first frame (ms) | peak memory (MiB) |")
    print("|---|---|---|---|---|")
    for kind in kinds:
        print("| %s | %s | %s | %s | %s |" % (kind, fmt(median(runs[kind], "wall_ms")),
                                              fmt(median(runs[kind], "first_ms")),
                                              fmt(median(runs[kind], "first_present_ms")),
                                              fmt(median(runs[kind], "rss_mib"))))
    if args.love:
        ratios = [p["korvane"]["wall_ms"] / p["love"]["wall_ms"] for p in pairs
                  if "error" not in p["korvane"] and "error" not in p["love"]]
        memory = [p["korvane"]["rss_mib"] / p["love"]["rss_mib"] for p in pairs
                  if "error" not in p["korvane"] and "error" not in p["love"]]
        if ratios:
            r = statistics.median(ratios)
            m = statistics.median(memory)
            print("\n- korvane / peer, exec to exit (median of the pair ratios): %.2f (target <= 0.80) %s"
                  % (r, "met" if r <= 0.80 else "MISSED"))
            print("- korvane / peer, peak memory: %.2f (target <= 1.00) %s" % (m, "met" if m <= 1.0 else "MISSED"))
        if args.compare:
            ratios = [p["korvane_compare"]["wall_ms"] / p["love"]["wall_ms"] for p in pairs
                      if "error" not in p["korvane_compare"] and "error" not in p["love"]]
            if ratios:
                print("- korvane_compare / peer, exec to exit: %.2f" % statistics.median(ratios))
    for kind in [k for k in kinds if k.startswith("korvane")]:
        first = median(runs[kind], "first_present_ms")
        if first is not None:
            print("- %s main to the game's first frame presented (first_present_ms): %.1f ms (target <= 100) %s"
                  % (kind, first, "met" if first <= 100 else "MISSED"))

    builds = [k for k in kinds if k.startswith("korvane")]
    print("\nkorvane's split (medians, ms). Phases of the main thread in start-up order (they add up to"
          " start-up), then work off that path, then what follows start-up; \"-\" where a build has no such"
          " phase:\n")
    print("| phase | " + " | ".join(builds) + " | what |")
    print("|---" * (len(builds) + 2) + "|")
    rows = [("exec_to_main", "exec to main (loading the executable and its libraries)")]
    rows += PHASES
    for name, what in rows:
        print("| %s | %s | %s |" % (name, " | ".join(fmt(median(runs[k], name + "_ms"), 2) for k in builds), what))
    for name, what in OFFPATH:
        print("| %s (off the path) | %s | %s |" % (name, " | ".join(
            fmt(median(runs[k], "offpath_" + name + "_ms"), 2) for k in builds), what))
    for name, what in AFTER:
        print("| %s | %s | %s |" % (name, " | ".join(fmt(median(runs[k], name + "_ms"), 2) for k in builds), what))
    if args.quits:
        print("| exit | %s | what follows the second frame |" % " | ".join(
            fmt(median(runs[k], "exit_ms"), 2) for k in builds))


if __name__ == "__main__":
    main()
