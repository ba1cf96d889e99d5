// The web build's virtual file system interface: the calls the engine makes to
// its search path, declared as the native build's library declares them, so
// every subsystem compiles unchanged. fs/vfs_web.cpp answers them over
// emscripten's own file system (the game's packaged files, and the write
// directory kept in the browser's IndexedDB). Only the web build puts this
// folder on the include path. Main thread (the web build has no other).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t PHYSFS_uint8;
typedef int8_t PHYSFS_sint8;
typedef uint16_t PHYSFS_uint16;
typedef int16_t PHYSFS_sint16;
typedef uint32_t PHYSFS_uint32;
typedef int32_t PHYSFS_sint32;
typedef unsigned long long PHYSFS_uint64;
typedef signed long long PHYSFS_sint64;

// The error codes, in the order their numbers are known by (scripts see the
// names through FFI::File, indexed by number).
typedef enum PHYSFS_ErrorCode {
    PHYSFS_ERR_OK,
    PHYSFS_ERR_OTHER_ERROR,
    PHYSFS_ERR_OUT_OF_MEMORY,
    PHYSFS_ERR_NOT_INITIALIZED,
    PHYSFS_ERR_IS_INITIALIZED,
    PHYSFS_ERR_ARGV0_IS_NULL,
    PHYSFS_ERR_UNSUPPORTED,
    PHYSFS_ERR_PAST_EOF,
    PHYSFS_ERR_FILES_STILL_OPEN,
    PHYSFS_ERR_INVALID_ARGUMENT,
    PHYSFS_ERR_NOT_MOUNTED,
    PHYSFS_ERR_NOT_FOUND,
    PHYSFS_ERR_SYMLINK_FORBIDDEN,
    PHYSFS_ERR_NO_WRITE_DIR,
    PHYSFS_ERR_OPEN_FOR_READING,
    PHYSFS_ERR_OPEN_FOR_WRITING,
    PHYSFS_ERR_NOT_A_FILE,
    PHYSFS_ERR_READ_ONLY,
    PHYSFS_ERR_CORRUPT,
    PHYSFS_ERR_SYMLINK_LOOP,
    PHYSFS_ERR_IO,
    PHYSFS_ERR_PERMISSION,
    PHYSFS_ERR_NO_SPACE,
    PHYSFS_ERR_BAD_FILENAME,
    PHYSFS_ERR_BUSY,
    PHYSFS_ERR_DIR_NOT_EMPTY,
    PHYSFS_ERR_OS_ERROR,
    PHYSFS_ERR_DUPLICATE,
    PHYSFS_ERR_BAD_PASSWORD,
    PHYSFS_ERR_APP_CALLBACK
} PHYSFS_ErrorCode;

typedef enum PHYSFS_FileType {
    PHYSFS_FILETYPE_REGULAR,
    PHYSFS_FILETYPE_DIRECTORY,
    PHYSFS_FILETYPE_SYMLINK,
    PHYSFS_FILETYPE_OTHER
} PHYSFS_FileType;

typedef struct PHYSFS_Stat {
    PHYSFS_sint64 filesize;    // -1 for a directory
    PHYSFS_sint64 modtime;     // seconds since the epoch
    PHYSFS_sint64 createtime;
    PHYSFS_sint64 accesstime;
    PHYSFS_FileType filetype;
    int readonly;              // 1 unless the file is in the write directory
} PHYSFS_Stat;

typedef struct PHYSFS_Allocator {
    int (*Init)(void);
    void (*Deinit)(void);
    void *(*Malloc)(PHYSFS_uint64);
    void *(*Realloc)(void *, PHYSFS_uint64);
    void (*Free)(void *);
} PHYSFS_Allocator;

// An open file: opaque.
typedef struct PHYSFS_File {
    void *opaque;
} PHYSFS_File;

int PHYSFS_init(const char *argv0);
int PHYSFS_deinit(void);
int PHYSFS_isInit(void);
int PHYSFS_setAllocator(const PHYSFS_Allocator *allocator);

PHYSFS_ErrorCode PHYSFS_getLastErrorCode(void);
void PHYSFS_setErrorCode(PHYSFS_ErrorCode code);
const char *PHYSFS_getErrorByCode(PHYSFS_ErrorCode code);

// The search path: directories only (the web build has no archives to mount).
int PHYSFS_mount(const char *directory, const char *mount_point, int append);
int PHYSFS_unmount(const char *directory);
char **PHYSFS_getSearchPath(void);
const char *PHYSFS_getMountPoint(const char *directory);
void PHYSFS_freeList(void *list);

int PHYSFS_setWriteDir(const char *directory);
const char *PHYSFS_getWriteDir(void);

int PHYSFS_exists(const char *path);
int PHYSFS_stat(const char *path, PHYSFS_Stat *stat);
const char *PHYSFS_getRealDir(const char *path);
char **PHYSFS_enumerateFiles(const char *directory);
int PHYSFS_mkdir(const char *directory);
int PHYSFS_delete(const char *path);

PHYSFS_File *PHYSFS_openRead(const char *path);
PHYSFS_File *PHYSFS_openWrite(const char *path);
PHYSFS_File *PHYSFS_openAppend(const char *path);
int PHYSFS_close(PHYSFS_File *file);
PHYSFS_sint64 PHYSFS_readBytes(PHYSFS_File *file, void *buffer, PHYSFS_uint64 length);
PHYSFS_sint64 PHYSFS_writeBytes(PHYSFS_File *file, const void *buffer, PHYSFS_uint64 length);
int PHYSFS_eof(PHYSFS_File *file);
PHYSFS_sint64 PHYSFS_tell(PHYSFS_File *file);
int PHYSFS_seek(PHYSFS_File *file, PHYSFS_uint64 position);
PHYSFS_sint64 PHYSFS_fileLength(PHYSFS_File *file);

#ifdef __cplusplus
}
#endif
