// The message box of a fatal start-up error (engine/startup.cpp decides when
// one may be shown): natively SDL's box, with the process kept killable while
// it waits for a click; in the web build the page's notice line
// (fatal_box_web.cpp). Main thread.
#pragma once

void fatal_box_show(const char *title, const char *message);
