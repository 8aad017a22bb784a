/*
 * Reads and writes files through descriptors, creates and lists directories, and tidies paths as
 * text alone. A failed system call becomes an error built from its errno, which is copied first
 * wherever another call could overwrite it before use. The functions share no state; makeDirs
 * calls itself for missing parents, and dirName leaves the final form of its answer to cleanPath,
 * which returns early for paths that need no work.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace ostvane::files {

namespace {

// No empty, "." or ".." element and no trailing slash: what cleanPath would give back unchanged.
bool alreadyClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  // A leading slash is skipped, since the empty text before it is no element. For "a/b" start goes
  // 0, 2, 4, and 4 is past the size, so the loop ends.
  for (std::size_t start = path[0] == '/' ? 1 : 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." removes the element before it, but not an earlier ".." that was kept. With nothing
      // to remove, a relative path keeps it and a rooted one drops it: "a/../../b" becomes "../b",
      // "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Only a relative path can end up empty here, as "a/.." does.
  return out.empty() ? "." : out;
}

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os::pathError("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os::pathError("stat", path, errno);
  // Opening a directory for reading succeeds, so it has to be refused here. The checks use the
  // open descriptor, so they describe the very file that is read below.
  if (S_ISDIR(info.st_mode)) return os::pathError("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) return notRegular("read", path);
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > maxBytes) return os::pathError("read", path, EFBIG);
  // One byte past the limit tells a file that grew while it was read; files such as those of
  // /proc report no size, so reading goes on until the end in any case.
  std::string data;
  constexpr std::size_t kChunk = 64 * 1024;
  // A file of 100 bytes asks for 101, so one read can take it whole and a second one finds the
  // end. The cap of maxBytes + 1 lets the buffer pass the limit by one byte at most.
  std::size_t chunk = std::min(size > 0 ? size + 1 : kChunk, maxBytes + 1);
  for (;;) {
    const std::size_t used = data.size();
    data.resize(used + chunk);
    const ssize_t n = ::read(fd.get(), data.data() + used, chunk);
    if (n < 0) {
      // Copied before resize can change errno. The resize drops the unfilled space, so a retry
      // after EINTR starts from the same length.
      const int err = errno;
      data.resize(used);
      if (err == EINTR) continue;
      return os::pathError("read", path, err);
    }
    data.resize(used + static_cast<std::size_t>(n));
    if (data.size() > maxBytes) return os::pathError("read", path, EFBIG);
    if (n == 0) break;
    // The size is at most maxBytes here, so the chunk is at least 1; a read of zero bytes would
    // look like the end of the file.
    chunk = std::min(kChunk, maxBytes + 1 - data.size());
  }
  return data;
}

Error notRegular(std::string_view operation, std::string_view path) {
  constexpr std::string_view kReason = "not a regular file";
  std::string message(operation);
  message.append(" ").append(path).append(": ").append(kReason);
  // The bare reason as cause lets a caller test for it with is(), whatever the path.
  return Error(std::move(message), Error(std::string(kReason)));
}

bool isNotFound(const Error& error) { return error.hasCode(ENOENT); }

Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return os::pathError("open", path, errno);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os::pathError("write", path, errno);
    // A write may take only part of the data; the loop goes on with the rest. An error midway
    // leaves the file truncated or partly written.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (fd.close() != 0) return os::pathError("close", path, errno);
  return ok();
}

Status makeDirs(const std::string& path, mode_t mode) {
  // mkdir -p: an existing directory is success; parents are made first, then this one.
  struct stat info {};
  // stat follows links, so a link to a directory passes as one.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return ok();
    return os::pathError("mkdir", path, ENOTDIR);
  }
  // i drops trailing slashes and j then steps back over the last element. For "/a/b/" i is 4 and j
  // is 3, which makes the parent "/a".
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // At 0 or 1 there is no parent to make: the path is a single relative name or lies directly
  // under the root.
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (Status made = makeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // "a/." and races: what matters is that a directory is there now.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
    return os::pathError("mkdir", path, err);
  }
  return ok();
}

// Any failure of stat counts as absent, including a dangling link or a directory that may not be
// searched.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // The name is copied because the next readdir may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::string dirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The slash is kept so that "/a" gives "/"; without it the empty text would become ".". A
  // trailing slash only drops itself: "a/b/" gives "a/b".
  return cleanPath(std::string_view(path).substr(0, slash + 1));
}

}  // namespace ostvane::files
