#!/usr/bin/env python3
"""Instructions per frame of the drawing thread, counted by callgrind, for korvane
and the plain SDL loop on the same scene: a figure the machine's load cannot move,
beside the wall-clock tables of bench/sprites.sh.

Each program runs twice under callgrind, for a few frames and for more; the
difference divided by the extra frames is the cost of one frame without start-up.
korvane counts only its render thread's draw iteration (--toggle-collect), the SDL
loop only its SDL render calls; on GL that includes what the driver does on the
calling thread (vertex work, command submission), not its rasteriser threads.

    xvfb-run -a python3 bench/frame_instructions.py [--build build] [--scenes sprites,mixed,tiles,labels]
                                                    [--n 1000] [--compare OTHER_BUILD]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from bunnymark_runs import ROOT, env_for, korvane_command, per_frame, sdl_command

SDL_CALLS = ["SDL_RenderClear", "SDL_RenderCopyF", "SDL_RenderCopyExF", "SDL_RenderPresent", "SDL_SetTextureColorMod"]


def collected(command, toggles, env, cwd):
    folder = tempfile.mkdtemp(prefix="kvn-callgrind-")
    out = os.path.join(folder, "callgrind.out")
    valgrind = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + \
               ["--toggle-collect=" + t for t in toggles]
    done = subprocess.run(valgrind + command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode("utf-8", "replace")
    counts = [int(m.replace(",", "")) for m in re.findall(r"Collected : ([\d,]+)", text)]
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)
    if done.returncode != 0 or not counts:
        sys.stderr.write(text[-3000:])
        return None
    return max(counts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--compare", help="another build directory whose korvane is counted too")
    parser.add_argument("--scenes", default="sprites,mixed,tiles,labels")
    parser.add_argument("--renderers", default="software,gl")
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--few", type=int, default=12, help="frames of the short run")
    parser.add_argument("--many", type=int, default=32, help="frames of the long run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    korvanes = [("korvane", os.path.join(build, "korvane"))]
    if args.compare:
        korvanes.append(("korvane (compare)", os.path.join(os.path.abspath(args.compare), "korvane")))

    print("# Render-thread instructions per frame (callgrind), N = %d, frames %d..%d\n" % (args.n, args.few, args.many))
    header = "| scene | renderer | " + " | ".join(k for k, _ in korvanes) + " | plain SDL | " + \
             " | ".join("%s / SDL" % k for k, _ in korvanes) + " |"
    print(header)
    print("|---" * (header.count("|") - 1) + "|")
    for scene in args.scenes.split(","):
        for renderer in args.renderers.split(","):
            env = env_for(renderer)
            figures = []
            for _, executable in korvanes:
                figures.append(per_frame(lambda ticks: collected(
                    korvane_command(executable, scene, args.n, ticks, renderer), ["draw_iteration*"], env,
                    os.path.dirname(executable)), args.few, args.many))
            raw = per_frame(lambda frames: collected(sdl_command(build, scene, args.n, frames), SDL_CALLS, env, ROOT),
                            args.few, args.many)

            def m(v):
                return "-" if v is None else "%.2f M" % (v / 1e6)

            ratios = ["-" if f is None or not raw else "%.2f" % (f / raw) for f in figures]
            print("| %s | %s | %s | %s | %s |" % (scene, renderer, " | ".join(m(f) for f in figures), m(raw),
                                                  " | ".join(ratios)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
