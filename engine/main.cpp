/*
 * Starts start-up timing, installs the crash handler before anything else can fault, starts the
 * engine, then hands over to the render loop.
 */
#include "engine/crash.h"
#include "engine/render_loop.h"
#include "engine/startup.h"
#include "log/startup_timings.h"

int main(int argc, char **argv)
{
    startup_timings_begin();
    crash_handler_install();
    engine_startup(argc, argv);
    render_loop();
}
