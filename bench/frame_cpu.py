#!/usr/bin/env python3
"""CPU time per frame of every thread of a program (the process's user and system
time), for korvane's bunnymark and the plain SDL loop on the same scene: a figure
that a shared machine's load moves far less than the wall clock, beside the
tables of bench/sprites.sh.

Each program runs twice, for a few frames and for more; the difference of the
CPU times divided by the extra frames is the cost of one frame without start-up.
On a GL driver that rasterises on the CPU (llvmpipe) the rasteriser's threads
are counted too, and with both cores busy the frame rate follows this figure:
"SDL / korvane" is then the frame-rate ratio the targets speak of. On the
software renderer korvane's two threads overlap, so there the wall clock of
bench/sprites.sh is the one to compare; this figure shows the work.

    xvfb-run -a python3 bench/frame_cpu.py [--build build] [--compare OTHER_BUILD]
        [--scenes sprites,mixed,tiles] [--sizes 2000,5000,10000] [--renderers gl,software]
        [--few 20] [--many 100]
"""
import argparse
import os
import subprocess
import sys

from bunnymark_runs import ROOT, env_for, korvane_command, per_frame, sdl_command


def cpu_ms(command, env):
    """User plus system milliseconds of the command and every thread it ran."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.stderr.write("failed: %s\n" % " ".join(command))
        return None
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--compare", help="another build directory whose korvane is measured too")
    parser.add_argument("--scenes", default="sprites,mixed,tiles")
    parser.add_argument("--sizes", default="2000,5000,10000")
    parser.add_argument("--renderers", default="gl,software")
    parser.add_argument("--few", type=int, default=20, help="frames of the short run")
    parser.add_argument("--many", type=int, default=100, help="frames of the long run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    korvanes = [("korvane", os.path.join(build, "korvane"))]
    if args.compare:
        korvanes.append(("korvane (compare)", os.path.join(os.path.abspath(args.compare), "korvane")))

    print("# CPU ms per frame, all threads (frames %d..%d)\n" % (args.few, args.many))
    header = "| scene | N | renderer | " + " | ".join(k for k, _ in korvanes) + " | plain SDL | " + \
             " | ".join("SDL / %s" % k for k, _ in korvanes) + " |"
    print(header)
    print("|---" * (header.count("|") - 1) + "|")
    for scene in args.scenes.split(","):
        for n in [int(x) for x in args.sizes.split(",")]:
            for renderer in args.renderers.split(","):
                env = env_for(renderer)
                figures = [per_frame(lambda frames: cpu_ms(korvane_command(exe, scene, n, frames, renderer), env),
                                     args.few, args.many) for _, exe in korvanes]
                raw = per_frame(lambda frames: cpu_ms(sdl_command(build, scene, n, frames), env),
                                args.few, args.many)

                def ms(v):
                    return "-" if v is None else "%.2f" % v

                ratios = ["-" if f is None or raw is None else "%.2f" % (raw / f) for f in figures]
                print("| %s | %d | %s | %s | %s | %s |" % (scene, n, renderer, " | ".join(ms(f) for f in figures),
                                                          ms(raw), " | ".join(ratios)))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
