#include "render/gpu_probe.h"

bool render_gpu_device_visible()
{
    return true;
}
