#pragma once
// Files and directories, with error texts that name the step and the path ("open /x: no such
// file or directory").

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ostvane::files {

// The most readFile takes unless told otherwise: the agent's local files are small.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{1} << 20;

// Whole file, if it is a regular file of at most maxBytes. Opening never waits (a FIFO in the
// file's place cannot hang the reader) and nothing else is read: a device, FIFO or socket gives
// "read <path>: not a regular file", a directory "read <path>: is a directory", a larger file
// "read <path>: file too large". Other errors "open <path>: <strerror>"; isNotFound() tells a
// missing file.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes = kDefaultReadLimit);
bool isNotFound(const Error& error);

// "<operation> <path>: not a regular file", caused by "not a regular file".
Error notRegular(std::string_view operation, std::string_view path);

// Creates or truncates with the mode (for a new file) and writes everything in one call.
Status writeFile(const std::string& path, std::string_view data, mode_t mode);

// mkdir -p with the mode; an existing directory is no error. "mkdir <path>: <strerror>".
Status makeDirs(const std::string& path, mode_t mode);

bool exists(const std::string& path);

// The names of a directory's entries, "." and ".." left out, in the order the directory gives;
// none when it cannot be listed.
std::vector<std::string> listNames(const std::string& dir);

// The directory of a path and a path's shortest lexical form, without touching the file system
// ("a/../b/./c" -> "b/c", "" -> ".").
std::string dirName(const std::string& path);
std::string cleanPath(std::string_view path);

// Replaces a file atomically: a temporary file beside the target (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600), written whole, fsync'd, renamed over the target, the directory fsync'd; the
// temporary is removed on any failure. When running as root inside a directory owned by
// another user, the temporary is given the directory's owner through its descriptor.
// Only when the temporary cannot be created for lack of permission (EACCES, EPERM) is the
// target, if it is a regular file, written in place, then set to 0600: the space for the new
// content is reserved first, so that a full disk fails the save with the old bytes intact.
// Temporaries of this naming older than ten minutes, left by a killed save, are removed.
// Errors read like writeFile's ("open <path>: ...").
// Durability::none leaves out both fsyncs: still atomic for readers, but a power loss may cost
// the new content, for small records rewritten often on a path that must never wait on a disk.
enum class Durability { synced, none };
Status replaceFile(const std::string& path, std::string_view data, Durability durability = Durability::synced);

// Removes from the directory the temporaries of replaceFile older than ten minutes whose target
// names isTarget accepts: what saves killed before their rename left behind, for a directory of
// many files saved once each, whose targets a later save of the same name would not clean.
// Best effort, like the cleanup of each save.
void removeStaleTemporaries(const std::string& dir, const std::function<bool(std::string_view)>& isTarget);

}  // namespace ostvane::files
