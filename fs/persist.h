// Keeping what the game wrote: natively a write is on the disk when the file
// helpers return, so nothing is left to do. In the web build the write
// directory lies in the browser's IndexedDB, which takes changes in
// asynchronous transactions: fs/persist_web.cpp stores the directory once the
// current frame is over, one transaction at a time, so a page closed or
// reloaded meanwhile keeps either the earlier state or the new one, never a
// part of a file. The file helpers call it after every change they make in
// the write directory. Main thread.
#pragma once

// Something in the write directory changed: store it.
void fs_persist_request();
