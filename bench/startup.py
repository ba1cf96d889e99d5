#!/usr/bin/env python3
"""The start-up benchmark: korvane's bench/startup game and the same scene in the
peer engine (bench/love_startup), each drawing two frames and quitting, run in
alternating pairs on one display. Prints, per program, the medians of the wall
time from exec to exit, of exec to the first presented frame and of the peak
resident memory; the medians of the per-pair ratios; and korvane's own split of
start-up by phase (the "Start-up:" line of engine.startup_timings).

Run it through bench/startup.sh, which starts Xvfb. Both programs run with their
default settings (korvane paces ticks at 60 Hz); --korvane-set adds settings.
--compare BUILD adds the korvane of another build directory (an older commit,
say) to every round, so before and after are measured side by side.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = os.path.join(ROOT, "bench", "startup")
PNG = os.path.join(GAME, "sprites", "bunny.png")
LOVE_GAME = os.path.join(ROOT, "bench", "love_startup")
PHASES = ["sdl", "threads", "filesystem", "cvars_metadata", "controllers", "interpreter", "window", "fonts",
          "audio", "runtime", "startup_frame", "warmup", "first_tick"]


def base_env():
    env = dict(os.environ)
    for name in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"):
        env.pop(name, None)
    env.update({"SDL_AUDIODRIVER": "dummy", "ALSOFT_DRIVERS": "null", "KORVANE_NO_DIALOGS": "1"})
    return env


def run(kind, args):
    if kind.startswith("korvane"):
        executable = args.korvane if kind == "korvane" else args.compare_korvane
        command = [executable, GAME, "--set", "engine.startup_timings", "true"]
        for name, value in args.korvane_set or []:
            command += ["--set", name, value]
        cwd = os.path.dirname(executable)
    else:
        command = [args.love, LOVE_GAME, "--png", PNG]
        cwd = ROOT
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen(command, env=base_env(), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    end = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child.returncode = os.waitstatus_to_exitcode(status)
    text = output.decode("utf-8", "replace")
    if args.verbose:
        sys.stderr.write(text)
    result = {"wall_ms": (end - start) / 1e6, "rss_mib": usage.ru_maxrss / 1024.0}
    if child.returncode != 0:
        result["error"] = "exit status %d" % child.returncode
        sys.stderr.write("%s failed (%s):\n%s\n" % (kind, result["error"], text[-2000:]))
    if kind.startswith("korvane"):
        line = re.search(r"Start-up: (.*)", text)
        if line:
            fields = dict(pair.split("=", 1) for pair in line.group(1).split())
            for name, value in fields.items():
                result[name] = float(value)
            result["first_ms"] = (int(fields["first_present_at_ns"]) - start) / 1e6
            result["exec_to_main_ms"] = (int(fields["main_at_ns"]) - start) / 1e6
            result["startup_shown_ms"] = result["exec_to_main_ms"] + result["startup_ms"]
            result["exit_ms"] = result["wall_ms"] - result["exec_to_main_ms"] - result["second_present_ms"]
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
    parser.add_argument("--pairs", type=int, default=21, help="pairs of runs")
    parser.add_argument("--korvane-set", nargs=2, action="append", metavar=("NAME", "VALUE"),
                        help="an extra --set for korvane (repeatable)")
    parser.add_argument("--compare", metavar="BUILD", help="another build directory whose korvane runs too")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.korvane = os.path.join(os.path.abspath(args.build), "korvane")
    args.compare_korvane = os.path.join(os.path.abspath(args.compare), "korvane") if args.compare else None
    args.love = shutil.which("love")
    if not os.path.exists(args.korvane):
        sys.exit("missing %s: build the korvane target first" % args.korvane)
    kinds = ["korvane"] + (["korvane_compare"] if args.compare else []) + (["love"] if args.love else [])
    if not args.love:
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
        sys.stderr.write("pair %d: %s\n" % (i + 1, "  ".join(
            "%s %.0f ms (first frame %s ms)" % (k, pair[k]["wall_ms"], fmt(pair[k].get("first_ms"), 0))
            for k in kinds)))

    print("# Start-up benchmark: exec -> first frame -> second frame -> exit, %d alternating pairs, Xvfb"
          % args.pairs)
    extra = " ".join("--set %s %s" % (n, v) for n, v in args.korvane_set or [])
    print("\nkorvane renderer: %s%s" % (", ".join(sorted({r.get("renderer", "?") for r in runs["korvane"]})),
                                        "; korvane settings: " + extra if extra else ""))
    if args.compare:
        print("korvane_compare: %s" % args.compare_korvane)
    print()
    print("| program | exec to exit (ms) | exec to first frame (ms) | peak memory (MiB) |")
    print("|---|---|---|---|")
    for kind in kinds:
        print("| %s | %s | %s | %s |" % (kind, fmt(median(runs[kind], "wall_ms")), fmt(median(runs[kind], "first_ms")),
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
        first = median(runs[kind], "first_ms")
        shown = median(runs[kind], "startup_shown_ms")
        if first is not None:
            print("- %s exec to the game's first frame presented: %.1f ms; to the start-up frame: %s ms "
                  "(target <= 100 for the first frame)" % (kind, first, fmt(shown)))

    print("\nkorvane's split (medians, ms; phases in start-up order, then the render loop; exit is what"
          " follows the second frame):\n")
    print("| build | exec to main | " + " | ".join(PHASES) + " | first frame (from main) | second frame (from main)"
          " | exit |")
    print("|---" * (len(PHASES) + 5) + "|")
    for kind in [k for k in kinds if k.startswith("korvane")]:
        cells = [kind, fmt(median(runs[kind], "exec_to_main_ms"), 2)]
        cells += [fmt(median(runs[kind], p + "_ms"), 2) for p in PHASES]
        cells += [fmt(median(runs[kind], "first_present_ms"), 2), fmt(median(runs[kind], "second_present_ms"), 2),
                  fmt(median(runs[kind], "exit_ms"), 2)]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
