#include "render/gpu_probe.h"

#include <emscripten.h>

// A page sees no devices; it asks a WebGL context of its own (on a canvas
// that is never shown) which rasteriser the browser uses. A browser without a
// GPU (or one that refuses it) rasterises WebGL on the CPU, where SDL's
// software renderer drawing into the canvas is several times faster. When the
// browser does not tell, the answer is yes: WebGL stays the choice.
bool render_gpu_device_visible()
{
    return EM_ASM_INT({
        try {
            const canvas = document.createElement('canvas');
            const gl = canvas.getContext('webgl');
            if (!gl) {
                return 0;
            }
            const info = gl.getExtension('WEBGL_debug_renderer_info');
            const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) || "");
            const lost = gl.getExtension('WEBGL_lose_context');
            if (lost) {
                lost.loseContext();
            }
            return /swiftshader|llvmpipe|softpipe|software/i.test(name) ? 0 : 1;
        } catch (e) {
            return 1;
        }
    }) != 0;
}
