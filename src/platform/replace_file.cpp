// Atomic replacement of the agent's own files (configuration, cache): readers see the old
// content or the new, never a torn mixture, and a full disk never costs the old file.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid.hpp"

namespace ostvane::files {
namespace {

constexpr mode_t kMode = 0600;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file beside the target, removed unless it was renamed into place.
struct Temporary {
  int dir;
  std::string name;
  UniqueFd fd;
  bool renamed = false;

  ~Temporary() {
    fd.reset();
    if (!name.empty() && !renamed) ::unlinkat(dir, name.c_str(), 0);
  }
};

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryTagLength = 8;
// Far longer than any save takes: a younger temporary may belong to a save running right now.
constexpr time_t kStaleTemporarySeconds = 10 * 60;

std::string temporaryPrefix(const std::string& base) { return "." + base + std::string(kTemporaryMark); }

// O_EXCL|O_NOFOLLOW: never follow or reuse anything an attacker may have put in the directory.
int createTemporary(int dir, const std::string& base, Temporary& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tag = Uuid::random();
    if (!tag) return tag.error().code();
    std::string name = temporaryPrefix(base) + tag->str().substr(0, kTemporaryTagLength);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
    if (fd >= 0) {
      temp.name = std::move(name);
      temp.fd.reset(fd);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The target of a temporary's name (".<target>.tmp-<tag>"), or nothing for any other name.
std::optional<std::string_view> targetOfTemporary(std::string_view name) {
  const std::size_t suffixLength = kTemporaryMark.size() + kTemporaryTagLength;
  if (!name.starts_with('.') || name.size() <= 1 + suffixLength) return std::nullopt;
  const std::string_view tag = name.substr(name.size() - kTemporaryTagLength);
  if (!name.substr(name.size() - suffixLength).starts_with(kTemporaryMark) ||
      !std::ranges::all_of(tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  return name.substr(1, name.size() - 1 - suffixLength);
}

// A save killed between creating its temporary and the rename leaves the temporary behind.
// Only regular files of exactly this naming, for a target isTarget accepts, and older than any
// save are removed; links are never followed and nothing else is touched. Best effort: the
// caller goes on whatever happens.
void removeStaleTemporariesAt(int dir, const std::function<bool(std::string_view)>& isTarget) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    const std::optional<std::string_view> target = targetOfTemporary(entry->d_name);
    if (!target || !isTarget(*target)) continue;
    struct stat info {};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime > kStaleTemporarySeconds) ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(entries);
}

Status writeAllAt(int fd, const std::string& path, std::string_view data) {
  for (off_t offset = 0; !data.empty();) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os::pathError("write", path, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return ok();
}

// Without the right to create files in the directory, the file itself may still be writable.
// Nothing is cut before the new bytes have a place: the blocks for a longer content are
// reserved past the end (the file keeps its size, so a crash right after changes nothing), and
// only then is the file overwritten from its start and cut to the new length. A file system
// that cannot reserve fails a save that needs more room, rather than risk the old content on a
// full disk. Unlike a replacement, a crash during the overwrite itself can still tear the file.
Status writeInPlace(int dir, const std::string& path, const std::string& base, std::string_view data,
                    Durability durability) {
  // O_NONBLOCK: a FIFO put in the file's place must not make the save wait.
  UniqueFd fd(::openat(dir, base.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kMode));
  if (!fd.valid()) return os::pathError("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os::pathError("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return notRegular("write", path);
  const auto length = static_cast<off_t>(data.size());
  if (length > info.st_size && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    return os::pathError("write", path, errno);
  }
  if (Status written = writeAllAt(fd.get(), path, data); !written) return written;
  if (::ftruncate(fd.get(), length) != 0) return os::pathError("truncate", path, errno);
  if (durability == Durability::synced && ::fsync(fd.get()) != 0) return os::pathError("sync", path, errno);
  if (::fchmod(fd.get(), kMode) != 0) return os::pathError("chmod", path, errno);
  if (fd.close() != 0) return os::pathError("close", path, errno);
  return ok();
}

// The rename is only durable once the directory entry is on disk too.
Status syncDirectory(int dir, const std::string& dirPath) {
  UniqueFd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return ok();  // an unreadable directory cannot be synced by us
  if (::fsync(readable.get()) != 0 && errno != EINVAL) return os::pathError("sync", dirPath, errno);
  return ok();
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view data, Durability durability) {
  const std::string dirPath = dirName(path);
  const std::string base = baseName(path);
  UniqueFd dir(::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return os::pathError("open", path, errno);

  removeStaleTemporariesAt(dir.get(), [&base](std::string_view target) { return target == base; });
  Temporary temp{dir.get(), {}, {}};
  if (int err = createTemporary(dir.get(), base, temp); err != 0) {
    if (err == EACCES || err == EPERM) return writeInPlace(dir.get(), path, base, data, durability);
    return os::pathError("open", path, err);
  }
  // The mode at creation is narrowed by the umask; set it exactly.
  if (::fchmod(temp.fd.get(), kMode) != 0) return os::pathError("chmod", path, errno);
  struct stat dirInfo {};
  if (::fstat(dir.get(), &dirInfo) != 0) return os::pathError("stat", dirPath, errno);
  if (::geteuid() == 0 && dirInfo.st_uid != 0) {
    // Root saving into a directory that belongs to someone else leaves the file theirs.
    if (::fchown(temp.fd.get(), dirInfo.st_uid, dirInfo.st_gid) != 0) return os::pathError("chown", path, errno);
  }
  if (Status written = writeAllAt(temp.fd.get(), path, data); !written) return written;
  const bool synced = durability == Durability::synced;
  if (synced && ::fsync(temp.fd.get()) != 0) return os::pathError("sync", path, errno);
  if (temp.fd.close() != 0) return os::pathError("close", path, errno);
  if (::renameat(dir.get(), temp.name.c_str(), dir.get(), base.c_str()) != 0) {
    const std::string from = dirPath + "/" + temp.name;
    return os::pathError("rename", from + " " + path, errno);
  }
  temp.renamed = true;
  return synced ? syncDirectory(dir.get(), dirPath) : ok();
}

void removeStaleTemporaries(const std::string& dir, const std::function<bool(std::string_view)>& isTarget) {
  UniqueFd opened(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.valid()) removeStaleTemporariesAt(opened.get(), isTarget);
}

}  // namespace ostvane::files
