// Saving the configuration: whole replacement, owner-only permissions, and its error texts.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/file_format.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::config {
namespace {

// Saves a configuration where no file exists and over older files of different sizes and modes,
// then reads the path back as bytes, as permission bits and as a parsed configuration. Each case
// gets its own temporary directory, so nothing left by one can affect the next. The last test
// covers a save that has to fail.
mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ConfigSave, ReplacesTheWholeFileAndLeavesItOwnerOnly) {
  // Over 8 KB of JSON: a save that wrote over the start without cutting off the rest would leave
  // x's behind the new content.
  const std::string longOldFile = "{\"server_url\": \"http://old\", \"x\": \"" + std::string(8192, 'x') + "\"}";
  struct Case {
    const char* comment;
    const char* oldContent;  // nullptr: no file yet
    mode_t oldMode;
  };
  const Case cases[] = {
      {"a new file", nullptr, 0},
      {"a longer older file readable by all", longOldFile.c_str(), 0644},
      {"an older file open to everybody", "x", 0666},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.file("config.json");
    if (c.oldContent != nullptr) {
      dir.write("config.json", c.oldContent);
      // Set by chmod, since the mode of a newly created file depends on the umask.
      ASSERT_EQ(::chmod(path.c_str(), c.oldMode), 0);
    }
    Config cfg = getDefaultConfig();
    cfg.Token = "secret";
    ASSERT_TRUE(cfg.Save(path)) << c.comment;

    auto written = files::readFile(path);
    ASSERT_TRUE(written) << c.comment;
    EXPECT_EQ(*written, *encodeConfig(cfg)) << c.comment;
    EXPECT_EQ(permissions(path), 0600u) << c.comment;
    auto read = loadFromFile(path);
    ASSERT_TRUE(read) << c.comment;
    EXPECT_EQ(read->Token, "secret") << c.comment;
  }
}

TEST(ConfigSave, DoesNotCreateTheDirectory) {
  testing::TempDir dir;
  const std::string path = dir.file("missing/config.json");
  Status saved = getDefaultConfig().Save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "failed to write config: open " + path + ": no such file or directory");
  ASSERT_NE(saved.error().cause(), nullptr);
  EXPECT_FALSE(files::exists(dir.file("missing")));
}

}  // namespace
}  // namespace ostvane::config
