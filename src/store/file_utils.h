// The file and directory operations of the channel store. Paths are in the
// platform's own form (toBackslashes turns a channel path into it on
// Windows; see toPlatformPath). Every operation reports failure by its
// result only; callers raise the store's events with the path.
//
// Descriptors are runtime-library file descriptors: hand them to ioOpenFile
// of "io/io_handle.h" (which then owns them) or close them with closeFile.
//
//   int fd = openWrite(path);    // binary, created or truncated
//   if (fd < 0) return -1;
//   IoHandle *out = ioOpenFile(fd);
//   ioWrite(out, bytes, n);
//   ioClose(out);                // commits to disk and closes fd
#ifndef VEZURU_STORE_FILE_UTILS_H
#define VEZURU_STORE_FILE_UTILS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// Mode bits of the index and their file attributes.
constexpr std::uint32_t kModePresent = 0x01;   // always set by getFileMode
constexpr std::uint32_t kModeWritable = 0x02;  // clear: read-only
constexpr std::uint32_t kModeHidden = 0x08;
constexpr std::uint32_t kModeArchive = 0x10;

// Descriptors, or -1. All binary. openRead: read-only. openWrite: write-only,
// created when missing (writable), truncated. openUpdate: read-write,
// created when missing (writable), not truncated. Both refuse a path that
// is a link.
int openRead(const char *path);
int openWrite(const char *path);
int openUpdate(const char *path);
int closeFile(int fd);
// The current position / the new position from the start; -1 on failure.
std::int64_t tell(int fd);
std::int64_t seekTo(int fd, std::int64_t offset);
// Length in bytes of the open file, or -1.
std::int64_t fileLength(int fd);
// Length of the file at path, or -1 when it cannot be opened.
std::int64_t fileSize(const char *path);

// 0 or -1.
int deleteFile(const char *path);
// 0 or -1. A rename that changes only the letter case goes through the name
// "~vlm~" in old's directory, so that systems that ignore case in names
// still store the new spelling.
int renameFile(const char *oldPath, const char *newPath);

// 1 or 0. pathExists: a file, a directory or a link (even one that points
// nowhere) stands at path. isDirectory: path is a directory or a link to
// one.
int pathExists(const char *path);
int isDirectory(const char *path);
int isLink(const char *path);
int isReadable(const char *path);
int isWritable(const char *path);
// 0 or -1. A link has no permission of its own to change: makeWritable
// leaves it as it is and gives 0 (a rename or delete takes the link
// itself); makeReadOnly refuses it.
int makeWritable(const char *path);
int makeReadOnly(const char *path);

// The first entry below root on the way to path, path itself included,
// that is a link; nothing when there is none or path does not lie below
// root. One lookup per level.
std::optional<std::string> linkBelow(std::string_view root, std::string_view path);

// 1 when path exists and its last component is spelled exactly as the name
// stored on disk, else 0.
int nameMatchesCase(const char *path);
// The last component of path as stored on disk; nothing when path does not
// exist.
std::optional<std::string> actualName(const char *path);

// The whole file's bytes; none when it cannot be opened or read (an empty
// file gives an empty text).
std::optional<std::string> readWholeFile(const char *path);

// Mode 0x01 | 0x02 unless read-only | 0x10 archive | 0x08 hidden; 0, or -1
// when the attributes cannot be read.
int getFileMode(const char *path, std::uint32_t *mode);
// Read-only unless mode has 0x02, archive for 0x10, hidden for 0x08; none of
// these gives a normal file. 0 or -1; -1 for a link.
int setFileMode(const char *path, std::uint32_t mode);

// Copies with every '/' replaced by '\\' / by the platform's separator.
std::string toBackslashes(std::string_view text);
std::string toPlatformPath(std::string_view text);

// 0 when the directory exists or was made (one level), -1 otherwise (also
// when a link stands at path).
int makeDirectory(const char *path);
// Creates every directory of relative (components split by '/' or the
// separator, empty ones skipped) below base. -1 when base is not a
// directory, a level cannot be made, or a level is a link: nothing is
// made through it.
int makeDirectories(const char *base, const char *relative);
// The entry names of path except "." and "..", in the order the system
// gives them; nothing when path is not a directory or cannot be listed.
std::optional<std::vector<std::string>> listDirectory(const char *path);
// Removes path: a file (even read-only) or a whole directory tree. 0 when it
// was removed; -1 when it is still there or there was nothing to remove.
int removeTree(const char *path);

// The temporary file that a save of path writes first, beside it: path
// with the extension of its last component replaced by "tmp" ("index.vlm"
// gives "index.tmp"), or with ".tmp" appended when it has none. A crash can
// leave it behind; readers never look at it and the next save overwrites it.
std::string temporaryPathFor(const char *path);
// Renames the file from to the path to, taking the place of the file there
// in one step: to names either the old file or the new one, never neither.
// 0 or -1 (also when to is a directory).
int replaceFile(const char *from, const char *to);

// Every operation above that changes the file system (openWrite,
// openUpdate, deleteFile, renameFile, replaceFile, makeWritable,
// makeReadOnly, setFileMode, makeDirectory, makeDirectories, removeTree)
// is one change: it first asks platform::FileSystem::beginChange, and a
// refusal makes it fail without touching anything (a failed open gives -1,
// the others their failure result). Tests count, fail and kill there
// through platform/testing/fault_file_system.h.

}  // namespace vz

#endif
