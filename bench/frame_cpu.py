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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = os.path.join(ROOT, "bench", "bunnymark")
SPRITES = os.path.join(GAME, "sprites")


def env_for(renderer):
    env = dict(os.environ)
    env.update({"SDL_AUDIODRIVER": "dummy", "ALSOFT_DRIVERS": "null", "KORVANE_NO_DIALOGS": "1", "vblank_mode": "0"})
    env.pop("SDL_RENDER_DRIVER", None)
    env.pop("SDL_FRAMEBUFFER_ACCELERATION", None)
    if renderer == "software":
        # The plain SDL loop on the renderer korvane picks without a graphics card.
        env.update({"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"})
    return env


def korvane_command(executable, scene, n, frames, renderer):
    command = [executable, GAME, "--bunnies", str(n), "--scene", scene, "--frames", str(frames),
               "--set", "renderer.vsync", "false", "--set", "engine.unpaced", "true"]
    if renderer == "gl":
        command += ["--set", "renderer.avoid_software_gl", "false"]
    return command


def sdl_command(build, scene, n, frames):
    return [os.path.join(build, "bench", "bench_bunnymark_sdl"), "--sprites", SPRITES, "--scene", scene,
            "--font", os.path.join(build, "font.ttf"), "--bunnies", str(n), "--frames", str(frames), "--warmup", "2"]


def cpu_seconds(command, env):
    """User plus system seconds of the command and every thread it ran."""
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
    return usage.ru_utime + usage.ru_stime


def per_frame(run, few, many):
    a, b = run(few), run(many)
    if a is None or b is None:
        return None
    return (b - a) * 1000.0 / float(many - few)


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
                figures = [per_frame(lambda frames: cpu_seconds(korvane_command(exe, scene, n, frames, renderer), env),
                                     args.few, args.many) for _, exe in korvanes]
                raw = per_frame(lambda frames: cpu_seconds(sdl_command(build, scene, n, frames), env),
                                args.few, args.many)

                def ms(v):
                    return "-" if v is None else "%.2f" % v

                ratios = ["-" if f is None or raw is None else "%.2f" % (raw / f) for f in figures]
                print("| %s | %d | %s | %s | %s | %s |" % (scene, n, renderer, " | ".join(ms(f) for f in figures),
                                                          ms(raw), " | ".join(ratios)))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
