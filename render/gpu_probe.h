// Whether the process can see a GPU at all, asked before a renderer is made
// (render_context.cpp): without one, every GL rasterises on the CPU and SDL's
// software renderer is faster. Natively a look at the device files
// (gpu_probe.cpp); a page sees no devices and its WebGL is the browser's
// choice: the web build asks the browser which rasteriser its WebGL uses
// (gpu_probe_web.cpp). Main thread.
#pragma once

bool render_gpu_device_visible();
