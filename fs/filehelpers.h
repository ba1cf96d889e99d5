// Whole-file helpers over the virtual file system (reads through the search path,
// writes into the write directory), the reader and two writers that bypass it, the text-file
// splitter shared by the cvars and metadata loaders, and the image decoder's
// stream callbacks. Memory comes from SDL's allocator; the caller frees results.
#pragma once

#include <cstddef>
#include <cstdint>

// The whole file plus a terminating zero byte that is not counted.
char *loadfile(const char *path, size_t *out_length);
// Write or append a file in the write directory, with the rules of the two
// writers below.
int storefile(const char *path, const void *data, size_t length);
int appendfile(const char *path, const void *data, size_t length);
// The operating-system file "<directory>/<name>", bypassing the search path, in
// the form loadfile gives; null when it is not a readable regular file inside
// the directory (links followed).
char *loadfile_override(const char *directory, const char *name, size_t *out_length);
// Write (replace at once, see atomicfile.h) or append "<directory>/<name>",
// bypassing the search path and making missing levels (mode 0700). name is
// relative and has no ".." level; a level or file that is a symbolic link may
// only lead to a place inside the directory, and nothing is made outside it.
// An append is whole or nothing: a failed one leaves the file as it was. On
// failure 0 with the reason in SDL's error.
int storefile_write_override(const char *directory, const char *name, const void *data, size_t length);
int appendfile_write_override(const char *directory, const char *name, const void *data, size_t length);

// Modification time in seconds, or -1 when the path does not exist.
int64_t lastmodtime(const char *path);
int path_exists(const char *path);

// Array of line pointers ending with null; element 0 owns the text buffer. A
// UTF-8 byte-order mark at the start of the file is dropped.
char **split_textfile_into_lines(const char *path, unsigned *out_count);
void free_split_textfile(char **lines);
// key = value splitter of the cvars format; modifies line in place. 0 for an
// invalid line; 1 otherwise, with key and value null for blank and comment lines.
int split_key_value_string(char *line, char **out_key, char **out_value);

// Image decoder callbacks; user is an open PHYSFS_File.
int vfs_image_read(void *user, char *data, int size);
void vfs_image_skip(void *user, int n);
int vfs_image_eof(void *user);
