// The search path of the virtual file system: the executable itself (an appended
// ZIP archive), the base directory, the game directory and, in production builds,
// the per-user write directory. Start-up calls these in mount order; each mount goes
// in front, so the last one is searched first. In production builds code is read
// from the game's own files alone (searchpath_code_path); the script loader and the
// extension loader ask for it. Failures return 0 and leave the PhysicsFS error for
// the caller's fatal message. Main thread, except searchpath_code_path (any thread
// once start-up is done).
#pragma once

// Give PhysicsFS SDL's allocator (before PHYSFS_init), then PHYSFS_init.
int searchpath_set_allocator();
int searchpath_init(const char *argv0);
// The running executable as an archive; a bare argv[0] (found through PATH), or
// one that names some other file, still mounts the running file. Failure is
// normal: a plain executable has no archive; one that ends with a ZIP directory
// that does not mount is logged as a warning.
int searchpath_mount_executable(const char *argv0);
// Whether the running executable ends with a ZIP archive: a shipped game.
// Needs neither SDL nor PhysicsFS initialised.
int searchpath_executable_has_archive(const char *argv0);
// A relative path that names an existing file or directory seen from the
// current working directory, made absolute (SDL_malloc; the caller frees it).
// Null for an absolute path, one that does not exist there, or no path.
char *searchpath_resolve_from_working_dir(const char *path);
// A directory or archive in front of the search path.
int searchpath_mount(const char *directory);
// The file name of the running executable: /proc/self/exe resolved, else
// "/proc/self/exe" itself, else argv0 when /proc is unavailable. The text lives
// in module storage until the next call.
const char *searchpath_executable_path(const char *argv0);
// The per-user preference directory of a production build,
// <data home>/<devtitle>/<gametitle>/ with <data home> $XDG_DATA_HOME or
// ~/.local/share, created when missing. When it does not exist yet but the
// directory earlier builds used (<data home>/<gametitle>/) holds this game's
// own log (logs/<gameid>.log), that one is answered and *out_legacy
// (optional) set to 1. Null on failure (PhysicsFS error
// set); the caller frees the text with SDL_free.
char *searchpath_preference_dir(const char *devtitle, const char *gametitle, const char *gameid,
                                int *out_legacy);
// Write directory: the preference directory (devtitle, gametitle, gameid) in
// production, else base. Mounted in front unless it is the base directory (same
// pointer or same text); then the code view is made first (see
// searchpath_code_path). Returns 0 on failure and sets *out_stage to 1 (set
// write dir) or 2 (no preference directory, or a mount failed) for the
// caller's message.
// *out_dir (either out pointer may be null) receives a copy of the chosen
// directory from SDL_malloc, also on a failed mount; null when there is none.
// The caller frees it with SDL_free.
int searchpath_set_write_dir(int production, const char *devtitle, const char *gametitle, const char *gameid,
                             const char *base, int *out_stage, char **out_dir);

// Where code (.rb, .rbc, .so) is read from. Once searchpath_set_write_dir has
// put a write directory other than the base directory in front (a production
// build), the search path's earlier elements, the game's own files, are also
// mounted under a view of their own, and the answer is that view's path for
// path: what the write directory holds never runs. Otherwise a copy of path.
// SDL_malloc; the caller frees it. Null for a null path or no memory.
char *searchpath_code_path(const char *path);
