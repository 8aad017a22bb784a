#pragma once
// Files and directories, with Go-like error texts ("open /x: no such file or directory").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane::files {

// Whole file. Error text "open <path>: <strerror>"; notFound() tells a missing file.
Result<std::string> readFile(const std::string& path);
bool isNotFound(const Error& error);

// Creates or truncates with the mode (for a new file) and writes everything in one call.
Status writeFile(const std::string& path, std::string_view data, mode_t mode);

// mkdir -p with the mode; an existing directory is no error. "mkdir <path>: <strerror>".
Status makeDirs(const std::string& path, mode_t mode);

bool exists(const std::string& path);

// Go's filepath.Dir and filepath.Clean (lexical: "a/../b/./c" -> "b/c", "" -> ".").
std::string dirName(const std::string& path);
std::string cleanPath(std::string_view path);

// Replaces a file atomically: a temporary file beside the target (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600), written whole, fsync'd, renamed over the target, the directory fsync'd; the
// temporary is removed on any failure. When running as root inside a directory owned by
// another user, the temporary is given the directory's owner through its descriptor.
// Only when the temporary cannot be created for lack of permission (EACCES, EPERM) is the
// target written in place, then set to 0600. Errors read like writeFile's ("open <path>: ...").
Status replaceFile(const std::string& path, std::string_view data);

}  // namespace ostvane::files
