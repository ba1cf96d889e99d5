#!/usr/bin/env python3
"""The interpreter's cost on the simulation side, for one korvane build or to
compare builds (say, the distribution's interpreter against one built with
-DKORVANE_MRUBY_SOURCE=ON):

    bench/interpreter.py --build build --build build-src [--runs 3] [--frames 600]

Runs two games with the engine's own timings, offscreen, unpaced, and prints the
medians over the runs of the per-tick medians the engine reports:
- floats (bench/floats): 10,000 Float updates a tick, nothing drawn;
- bunnymark (bench/bunnymark): 10,000 moving sprites, the frame benchmark's game;
  its simulation side is the game's tick plus the walk and packing of the outputs.
CPU times are the simulation thread's own clock, steadier than the wall clock
on a busy machine."""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

GAMES = {
    "floats": (os.path.join(HERE, "floats"), ["--floats", "10000"]),
    "bunnymark": (os.path.join(HERE, "bunnymark"), ["--bunnies", "10000", "--scene", "sprites"]),
}


def run(executable, game, frames, warmup):
    path, options = GAMES[game]
    command = [executable, path] + options + ["--frames", str(frames + warmup + 2),
               "--set", "engine.timings", "true", "--set", "engine.unpaced", "true",
               "--set", "engine.timings_warmup", str(warmup),
               "--set", "renderer.vsync", "false", "--set", "renderer.background_sleep", "0"]
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_RENDER_DRIVER="software", SDL_AUDIODRIVER="dummy",
               ALSOFT_DRIVERS="null", KORVANE_NO_DIALOGS="1")
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          cwd=os.path.dirname(executable), timeout=600)
    text = done.stdout.decode("utf-8", "replace")
    line = re.search(r"Timings: (.*)", text)
    if done.returncode != 0 or not line:
        sys.exit("%s %s failed (exit %d):\n%s" % (executable, game, done.returncode, text[-3000:]))
    fields = {}
    for pair in line.group(1).split():
        name, value = pair.split("=", 1)
        try:
            fields[name] = float(value)
        except ValueError:
            pass
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", help="a build directory holding korvane (repeatable)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--warmup", type=int, default=120)
    args = parser.parse_args()
    builds = args.build or [os.path.join(os.path.dirname(HERE), "build")]

    print("| build | floats: game's tick (CPU ms) | floats: script step (CPU ms) | floats: simulation (CPU ms) "
          "| bunnymark 10k: game+walk (CPU us/sprite) | bunnymark 10k: simulation (CPU ms) |")
    print("|---|---|---|---|---|---|")
    for build in builds:
        executable = os.path.join(os.path.abspath(build), "korvane")
        floats, bunnies = [], []
        # Interleaved, so a change in the machine's load touches both games alike.
        for _ in range(args.runs):
            floats.append(run(executable, "floats", args.frames, args.warmup))
            bunnies.append(run(executable, "bunnymark", args.frames, args.warmup))

        def median(results, *names):
            return statistics.median(sum(r[n] for n in names) for r in results)

        print("| %s | %.3f | %.3f | %.3f | %.3f | %.3f |" % (
            build, median(floats, "game_cpu_ms"), median(floats, "script_cpu_ms"), median(floats, "sim_cpu_ms"),
            median(bunnies, "game_cpu_ms", "walk_cpu_ms") * 1000.0 / 10000, median(bunnies, "sim_cpu_ms")))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
