// Whole-file replacement that survives a crash at any moment: the bytes go to a
// new file beside the target, reach the disk, and that file is renamed over the
// target, so the target is always either its old content or the new. The file
// helpers (storefile, storefile_write_override) write every whole file this way:
// saves, game files written through FFI::File and $kor, screenshots, reports.
#pragma once

#include <cstddef>

// Replaces the operating-system file at path with the bytes. The temporary file
// is ".<name>.<pid>.<n>.tmp" in the same directory; it is flushed to disk before
// the rename, and the directory after it. A new file gets the usual permissions
// (0666 less the umask), a replaced one keeps its own; a symbolic link at path is
// replaced by the file, never written through. Returns 1 on success; on
// failure 0 with SDL's error set to the reason, the temporary file removed and
// the old file untouched. Temporary files left by a process that died are
// removed by the next write of the same name.
int atomicfile_replace(const char *path, const void *data, size_t length);
