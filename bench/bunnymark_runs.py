"""The runs frame_cpu.py and frame_instructions.py share: korvane's bunnymark and
the plain SDL loop on the same scene, on the GL or the software renderer, and the
cost of one frame taken from a short and a long run (start-up cancels out)."""
import os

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


def per_frame(run, few, many):
    """What one frame adds: run(frames) measured for few and many frames."""
    a, b = run(few), run(many)
    if a is None or b is None:
        return None
    return (b - a) / float(many - few)
