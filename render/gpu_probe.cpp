#include "render/gpu_probe.h"

#include <SDL.h>
#include <dirent.h>
#include <unistd.h>

// A DRM device (/dev/dri), the proprietary NVIDIA driver's control device, or
// the GPU bridge of a Linux guest under Windows.
bool render_gpu_device_visible()
{
    if (DIR *dri = opendir("/dev/dri")) {
        bool found = false;
        while (const dirent *entry = readdir(dri)) {
            if (SDL_strncmp(entry->d_name, "card", 4) == 0 || SDL_strncmp(entry->d_name, "renderD", 7) == 0) {
                found = true;
                break;
            }
        }
        closedir(dri);
        if (found) {
            return true;
        }
    }
    return access("/dev/nvidiactl", F_OK) == 0 || access("/dev/dxg", F_OK) == 0;
}
