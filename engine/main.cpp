#include "engine/crash.h"
#include "engine/render_loop.h"
#include "engine/startup.h"

int main(int argc, char **argv)
{
    crash_handler_install();
    engine_startup(argc, argv);
    render_loop();
}
