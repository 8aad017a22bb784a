#include "platform/files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"

namespace ostvane::files {
namespace {

using testing::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string entries(const std::string& dir) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names += entry.path().filename().string() + " ";
  return names;
}

// Runs a check in a forked child (to change user or mount namespace without touching this
// process) and returns what the child reported: empty when every check held.
std::string inChild(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string report = check();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child crashed: " + report;
  return report;
}

std::string expectError(const Status& status, const std::string& want) {
  if (status) return "succeeded, wanted error: " + want + "\n";
  if (status.error().message() != want) return "error: " + status.error().message() + "\nwanted: " + want + "\n";
  return "";
}

std::string expectContent(const std::string& path, const std::string& want) {
  auto got = readFile(path);
  if (!got) return "read failed: " + got.error().message() + "\n";
  if (*got != want) return "content of " + path + " is " + got->substr(0, 40) + "\n";
  return "";
}

TEST(ReadFile, WholeContentOrGoError) {
  TempDir dir;
  std::string binary("a\0b\n", 4);
  binary += std::string(300000, 'x');
  EXPECT_EQ(*readFile(dir.write("data", binary)), binary);
  EXPECT_EQ(*readFile(dir.write("empty", "")), "");

  auto missing = readFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.file("missing") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(missing.error()));

  auto directory = readFile(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(isNotFound(directory.error()));
}

// A missing file is told by its errno code, which wrapping keeps; a message that only reads like
// one (a server's reply, a tool's output) is not a missing file.
TEST(ReadFile, NotFoundIsToldByCodeNotByText) {
  TempDir dir;
  auto missing = readFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(wrap("failed to read cache file", missing.error())));
  EXPECT_FALSE(isNotFound(Error("no such file or directory")));
  EXPECT_FALSE(isNotFound(wrap("server said", Error("no such file or directory"))));
}

// Anything but a regular file in the file's place is refused at once: a link to /dev/zero would
// be read without end, a FIFO would hang the reader. The child's alarm turns a hang into a failure.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::string report = inChild([&] {
    ::alarm(5);
    std::string r;
    for (const char* name : {"zero", "fifo"}) {
      auto read = readFile(dir.file(name));
      if (read) {
        r += std::string(name) + " was read\n";
      } else if (read.error().message() != "read " + dir.file(name) + ": not a regular file" ||
                 !read.error().is("not a regular file")) {
        r += std::string(name) + ": " + read.error().message() + "\n";
      }
    }
    return r;
  });
  EXPECT_EQ(report, "");
}

TEST(ReadFile, ALargerFileThanTheLimitIsRefused) {
  TempDir dir;
  const std::string atLimit = dir.write("at-limit", std::string(kDefaultReadLimit, 'x'));
  EXPECT_EQ(readFile(atLimit)->size(), kDefaultReadLimit);
  const std::string over = dir.write("over", std::string(kDefaultReadLimit + 1, 'x'));
  auto refused = readFile(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "read " + over + ": file too large");
  EXPECT_EQ(readFile(over, kDefaultReadLimit + 1)->size(), kDefaultReadLimit + 1);
  EXPECT_EQ(readFile(dir.write("small", "12345"), 4).error().message(), "read " + dir.file("small") + ": file too large");
  // Files that report no size are still bounded by what they give.
  EXPECT_EQ(readFile("/proc/self/status", 16).error().message(), "read /proc/self/status: file too large");
  EXPECT_NE(readFile("/proc/self/status")->find("Pid:"), std::string::npos);
}

TEST(WriteFile, CreatesWithModeAndTruncates) {
  TempDir dir;
  const mode_t old = ::umask(022);
  const std::string path = dir.file("f");
  ASSERT_TRUE(writeFile(path, "first version", 0640));
  EXPECT_EQ(modeOf(path), 0640u);
  ASSERT_TRUE(writeFile(path, "second", 0600));
  EXPECT_EQ(*readFile(path), "second");
  EXPECT_EQ(modeOf(path), 0640u);  // an existing file keeps its mode
  ::umask(old);

  Status missing = writeFile(dir.file("no/f"), "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.file("no/f") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(missing.error()));
}

TEST(MakeDirs, CreatesParentsAndAcceptsExisting) {
  TempDir dir;
  const mode_t old = ::umask(022);
  ASSERT_TRUE(makeDirs(dir.file("a/b/c/"), 0755));
  EXPECT_EQ(modeOf(dir.file("a")), 0755u);
  EXPECT_EQ(modeOf(dir.file("a/b/c")), 0755u);
  ::umask(old);
  EXPECT_TRUE(makeDirs(dir.file("a/b"), 0755));
  EXPECT_TRUE(makeDirs(dir.file("a/b/./"), 0755));

  dir.write("file", "");
  EXPECT_EQ(makeDirs(dir.file("file"), 0755).error().message(), "mkdir " + dir.file("file") + ": not a directory");
  EXPECT_EQ(makeDirs(dir.file("file/sub/x"), 0755).error().message(),
            "mkdir " + dir.file("file") + ": not a directory");
}

TEST(Exists, FilesDirectoriesAndBrokenLinks) {
  TempDir dir;
  EXPECT_TRUE(exists(dir.path()));
  EXPECT_TRUE(exists(dir.write("f", "")));
  EXPECT_FALSE(exists(dir.file("missing")));
  EXPECT_FALSE(exists(dir.file("f/below-a-file")));
  std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
  EXPECT_FALSE(exists(dir.file("dangling")));
}

TEST(DirName, IsLexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/quorvel/config.json", "/etc/quorvel"}, {"config.json", "."}, {"", "."}, {"/x", "/"},
      {"/", "/"}, {"a/b/", "a/b"}, {"//x", "/"}, {"a/../b/c", "b"}, {"./a/./b", "a"}, {"../x", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(dirName(in), want) << in;
}

// Clean paths come back as given; the others lose empty, "." and ".." elements and a trailing slash.
TEST(CleanPath, IsLexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/cat", "/usr/bin/cat"}, {"bin/cat", "bin/cat"}, {"/", "/"}, {"cat", "cat"},
      {"", "."}, {".", "."}, {"..", ".."}, {"/..", "/"}, {"//usr//bin/", "/usr/bin"}, {"/usr/bin/./cat", "/usr/bin/cat"},
      {"/usr/local/../bin/cat", "/usr/bin/cat"}, {"./cat", "cat"}, {"../../cat", "../../cat"}, {"a/b/../../..", ".."},
      {"/usr/bin/.cat", "/usr/bin/.cat"}, {"/usr/bin/..cat", "/usr/bin/..cat"}, {"/usr/bin/...", "/usr/bin/..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(ReplaceFile, WritesNewFileWithMode0600AndLeavesNoTemporary) {
  TempDir dir;
  const mode_t old = ::umask(0277);  // a hostile umask must not change the result
  ASSERT_TRUE(replaceFile(dir.file("config.json"), "{}\n"));
  ::umask(old);
  EXPECT_EQ(*readFile(dir.file("config.json")), "{}\n");
  EXPECT_EQ(modeOf(dir.file("config.json")), 0600u);
  EXPECT_EQ(entries(dir.path()), "config.json ");
}

TEST(ReplaceFile, NarrowsWiderModeOfOlderFile) {
  TempDir dir;
  const std::string path = dir.write("config.json", std::string(10000, 'o'));
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(replaceFile(path, "new"));
  EXPECT_EQ(*readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(dir.path()), "config.json ");
}

TEST(ReplaceFile, ReplacesSymlinkItselfNotItsTarget) {
  TempDir dir;
  const std::string victim = dir.write("victim", "untouched");
  std::filesystem::create_symlink(victim, dir.file("config.json"));
  ASSERT_TRUE(replaceFile(dir.file("config.json"), "new"));
  EXPECT_EQ(*readFile(victim), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("config.json")));
  EXPECT_EQ(*readFile(dir.file("config.json")), "new");
}

TEST(ReplaceFile, MissingDirectoryFailsWithOpenError) {
  TempDir dir;
  Status status = replaceFile(dir.file("absent/config.json"), "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "open " + dir.file("absent/config.json") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(status.error()));
}

TEST(ReplaceFile, RootGivesFileToOwnerOfDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ASSERT_TRUE(makeDirs(dir.file("owned"), 0755));
  ASSERT_EQ(::chown(dir.file("owned").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(replaceFile(dir.file("owned/cache.json"), "[]"));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("owned/cache.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);

  ASSERT_TRUE(replaceFile(dir.file("root.json"), "[]"));
  ASSERT_EQ(::stat(dir.file("root.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST(ReplaceFile, WritesInPlaceWhenDirectoryRefusesNewFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = dir.write("config.json", "old content");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ::chmod(path.c_str(), 0644);
  std::string report = inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid");
    std::string r;
    if (Status s = replaceFile(path, "new"); !s) r += "in place: " + s.error().message() + "\n";
    r += expectError(replaceFile(dir.file("other.json"), "x"),
                     "open " + dir.file("other.json") + ": permission denied");
    return r;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(*readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(dir.path()), "config.json ");
}

TEST(ReplaceFile, FullOrReadOnlyFileSystemKeepsOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  TempDir dir;
  std::string report = inChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("cannot mount a tmpfs");
    }
    const std::string path = dir.file("config.json");
    std::string r;
    if (!writeFile(path, "old", 0600)) return std::string("seed failed");
    r += expectError(replaceFile(path, std::string(256 * 1024, 'n')), "write " + path + ": no space left on device");
    r += expectContent(path, "old");
    if (entries(dir.path()) != "config.json ") r += "left behind: " + entries(dir.path()) + "\n";
    if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return r + "remount";
    r += expectError(replaceFile(path, "new"), "open " + path + ": read-only file system");
    r += expectContent(path, "old");
    return r;
  });
  EXPECT_EQ(report, "");
}

// The in-place rewrite as a user who may write the file but not create files beside it, on a
// tmpfs of 64 KiB that the old content nearly fills: a longer content that does not fit fails
// with the old bytes intact; one that fits, and a shorter one, replace the file exactly.
TEST(ReplaceFile, InPlaceOnAFullDiskKeepsTheOldBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and to switch user";
  TempDir dir;
  const std::string old(56 * 1024, 'o');
  std::string report = inChild([&] {
    ::alarm(20);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      return std::string("cannot mount a tmpfs");
    }
    const std::string path = dir.file("config.json");
    const std::string fifo = dir.file("cache.json");
    if (!writeFile(path, old, 0644) || ::chown(path.c_str(), 65534, 65534) != 0 ||
        ::mkfifo(fifo.c_str(), 0666) != 0 || ::chown(fifo.c_str(), 65534, 65534) != 0) {
      return std::string("seed failed");
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid");
    std::string r;
    r += expectError(replaceFile(path, std::string(72 * 1024, 'n')), "write " + path + ": no space left on device");
    r += expectContent(path, old);
    const std::string fits(60 * 1024, 'f');
    if (Status s = replaceFile(path, fits); !s) r += "a content that fits: " + s.error().message() + "\n";
    r += expectContent(path, fits);
    if (Status s = replaceFile(path, "{}"); !s) r += "a shorter content: " + s.error().message() + "\n";
    r += expectContent(path, "{}");
    // A FIFO in a file's place neither makes the save wait nor is written to.
    if (replaceFile(fifo, "x")) r += "wrote into a FIFO\n";
    if (entries(dir.path()) != "config.json cache.json " && entries(dir.path()) != "cache.json config.json ") {
      r += "left behind: " + entries(dir.path()) + "\n";
    }
    return r;
  });
  EXPECT_EQ(report, "");
}

// A killed save leaves its temporary behind; the next save removes those of its own naming that
// are older than any save takes, and nothing else: not a fresh one (another process may be
// saving right now), not a link (nor what it points to), not a directory, not a similar name.
TEST(ReplaceFile, RemovesStaleTemporariesOfItsOwnNamingOnly) {
  TempDir dir;
  const std::string path = dir.write("config.json", "old");
  const std::string victim = dir.write("victim", "kept");
  const timespec now{::time(nullptr), 0};
  auto agedBy = [&](const std::string& name, time_t seconds) {
    const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  struct Entry {
    const char* name;
    time_t age;      // seconds
    bool removed;
  };
  const Entry cases[] = {
      {".config.json.tmp-0123abcd", 11 * 60, true},    // stale: removed
      {".config.json.tmp-deadbeef", 30 * 86400, true},  // long stale
      {".config.json.tmp-89abcdef", 60, false},        // fresh: may be another save's
      {".config.json.tmp-fedcba98", 9 * 60, false},    // younger than the threshold
      {".config.json.tmp-0123abc", 3600, false},       // one character short
      {".config.json.tmp-0123abcde", 3600, false},     // one character long
      {".config.json.tmp-0123ABCD", 3600, false},      // not the naming's lower-case digits
      {".config.json.tmp-0123abcd.bak", 3600, false},  // a similar name
      {"config.json.tmp-0123abcd", 3600, false},       // not hidden
      {".cache.json.tmp-0123abcd", 3600, false},       // another file's temporary
  };
  for (const Entry& entry : cases) {
    dir.write(entry.name, "");
    agedBy(entry.name, entry.age);
  }
  std::filesystem::create_symlink(victim, dir.file(".config.json.tmp-11111111"));
  agedBy(".config.json.tmp-11111111", 3600);
  std::filesystem::create_directory(dir.file(".config.json.tmp-22222222"));
  agedBy(".config.json.tmp-22222222", 3600);

  ASSERT_TRUE(replaceFile(path, "new"));
  EXPECT_EQ(*readFile(path), "new");
  for (const Entry& entry : cases) EXPECT_EQ(exists(dir.file(entry.name)), !entry.removed) << entry.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".config.json.tmp-11111111")));
  EXPECT_EQ(*readFile(victim), "kept");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".config.json.tmp-22222222")));
}

}  // namespace
}  // namespace ostvane::files
