/*
 * Native fs_persist_request: an empty body, so each helper's call returns at once.
 */
#include "fs/persist.h"

void fs_persist_request() {}
