// The cache file: its exact bytes, reading it back, the error texts and the age test.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "cache/local_cache.hpp"
#include "support/capture_file.hpp"
#include "support/sample_records.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::cache {
namespace {

// The stream is a temporary, so it flushes and closes at the end of the statement and the file is
// complete before the next line uses it. An existing file is truncated. Parent directories are not
// created and a failed write is not reported, so the directory must already exist.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Masks away the file type and keeps the permission bits with setuid, setgid and sticky. If stat
// fails, the struct is still zeroed and the result is 0, so a comparison with 0600 or 0755 fails.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The directory argument is optional and only the directory part changes with it; the file name
// stays last_scan.json.
TEST(LocalCache, PathIsTheFileInsideTheDirectory) {
  EXPECT_EQ(GetCachePath(), "/var/lib/quorvel/last_scan.json");
  EXPECT_EQ(GetCachePath("/tmp/x"), "/tmp/x/last_scan.json");
}

// A missing file is a success with a zero record, not an error, so callers need no separate
// existence check. The zero scan time then makes that record expired under a 24 hour limit.
TEST(LocalCache, MissingFileGivesTheEmptyRecordWhichIsExpired) {
  testing::TempDir dir;
  auto loaded = Load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->LastScanTime.isZero());
  EXPECT_TRUE(loaded->LastCheckIn.isZero());
  EXPECT_TRUE(loaded->AgentID.isNil());
  EXPECT_EQ(loaded->ServerURL, "");
  EXPECT_EQ(loaded->UpdateCount, 0);
  EXPECT_FALSE(loaded->Updates.has_value());
  EXPECT_EQ(loaded->AgentStatus, "");
  EXPECT_TRUE(loaded->IsExpired(24 * kHour, Time::fromUnix(1741356309, 0)));
  // Loading stores nothing.
  EXPECT_FALSE(std::filesystem::exists(GetCachePath(dir.path())));
}

TEST(LocalCache, SavesTheExactFileAndReadsItBack) {
  testing::TempDir dir;
  // None of these nested directories exist in the fresh temporary directory, so Save has to create
  // the whole chain before it can write.
  const std::string cacheDir = dir.path() + "/var/lib/quorvel";
  LocalCache cache;
  // Half a second and a one hour offset: 1741341600 is 10:00:00 UTC, so the file must show
  // 11:00:00.5+01:00, with local time, the offset and no trailing zeros in the fraction.
  cache.UpdateScanResults(std::vector{testing::sampleUpdate()}, Time::fromUnix(1741341600, 500'000'000, 3600));
  // Parsed from upper case on purpose of the comparison below, where the file holds the same ID in
  // lower case.
  cache.SetAgentInfo(*Uuid::parse("6F1C2D3E-4B5A-4C6D-8E7F-9A0B1C2D3E4F"), "https://updates.example.test");
  cache.SetAgentStatus("online");
  ASSERT_TRUE(cache.Save(cacheDir));

  const std::string expected = R"({
  "last_scan_time": "2025-03-07T11:00:00.5+01:00",
  "last_check_in": "0001-01-01T00:00:00Z",
  "agent_id": "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f",
  "server_url": "https://updates.example.test",
  "update_count": 1,
  "updates": [
    {
      "package_type": "apt",
      "package_name": "nginx",
      "package_description": "fast \u003cweb\u003e server \u0026 proxy",
      "current_version": "1.22.1-9",
      "available_version": "1.22.1-9+deb12u1",
      "severity": "important",
      "cve_list": [
        "CVE-2024-1",
        "CVE-2024-2"
      ],
      "kb_id": "",
      "repository_source": "bookworm-security",
      "size_bytes": 640000,
      "metadata": {
        "architecture": "amd64",
        "priority": 2.5,
        "section": "httpd"
      }
    }
  ],
  "agent_status": "online"
})";
  const std::string path = GetCachePath(cacheDir);
  EXPECT_EQ(testing::readText(path), expected);
  // The file is readable by its owner alone, while the directory Save created can be listed by
  // everyone.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(cacheDir), 0755u);
  // Only the cache file is left behind: no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cacheDir), {}), 1);

  auto loaded = Load(cacheDir);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->LastScanTime.equal(cache.LastScanTime));
  // The offset is checked on its own, because a reader that kept the instant but turned it into
  // UTC would lose the +01:00 when the record is saved again.
  EXPECT_EQ(loaded->LastScanTime.offsetSeconds(), 3600);
  EXPECT_EQ(loaded->AgentID, cache.AgentID);
  EXPECT_EQ(loaded->ServerURL, "https://updates.example.test");
  EXPECT_EQ(loaded->UpdateCount, 1);
  ASSERT_TRUE(loaded->Updates.has_value());
  ASSERT_EQ(loaded->Updates->size(), 1u);
  EXPECT_EQ((*loaded->Updates)[0].PackageDescription, "fast <web> server & proxy");
  EXPECT_EQ(loaded->AgentStatus, "online");
  // Written again, the same bytes.
  ASSERT_TRUE(loaded->Save(cacheDir));
  // Saving what was loaded must change nothing, which shows that no field is lost or reformatted
  // on a round trip. The file already exists this time, so this also covers replacing it.
  EXPECT_EQ(testing::readText(path), expected);
}

TEST(LocalCache, AScanThatFoundNothingIsStoredAsNull) {
  testing::TempDir dir;
  LocalCache cache;
  // Two updates make the first file much longer than the second, so leftover bytes would show if
  // the second save only overwrote the beginning.
  cache.UpdateScanResults(std::vector{testing::sampleUpdate(), testing::sampleUpdate()}, Time::fromUnix(1741341600, 0));
  ASSERT_TRUE(cache.Save(dir.path()));
  // A later scan that found nothing replaces the longer file entirely.
  cache.UpdateScanResults(std::nullopt, Time::fromUnix(1741341601, 0));
  ASSERT_TRUE(cache.Save(dir.path()));
  // UpdateCount follows the list: no list gives 0 and null. A time without a fraction prints none,
  // offset zero prints as Z, and the agent ID that was never set prints as the nil UUID.
  EXPECT_EQ(testing::readText(GetCachePath(dir.path())), R"({
  "last_scan_time": "2025-03-07T10:00:01Z",
  "last_check_in": "0001-01-01T00:00:00Z",
  "agent_id": "00000000-0000-0000-0000-000000000000",
  "server_url": "",
  "update_count": 0,
  "updates": null,
  "agent_status": ""
})");
  auto loaded = Load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->UpdateCount, 0);
  EXPECT_FALSE(loaded->Updates.has_value());
}

// An empty list and null stay distinct: [] gives a list with no entries, while null gives no list.
// The count is taken from the file as it stands, so 7 survives beside an empty list, and a null
// string reads as the empty string.
TEST(LocalCache, ReadsKeysInAnyLetterCaseAndIgnoresUnknownOnes) {
  auto parsed = parseCache(R"({"LAST_SCAN_TIME": "2025-03-07T10:00:00Z", "Server_URL": "s",
                              "update_count": 7, "extra": [1, 2], "updates": [], "agent_status": null})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->LastScanTime.unixSeconds(), 1741341600);
  EXPECT_EQ(parsed->ServerURL, "s");
  EXPECT_EQ(parsed->UpdateCount, 7);
  ASSERT_TRUE(parsed->Updates.has_value());
  EXPECT_TRUE(parsed->Updates->empty());
  EXPECT_EQ(parsed->AgentStatus, "");
}

TEST(LocalCache, FilesThatCannotBeParsedFailWithTheParseText) {
  // The cases cover broken JSON, a wrong top-level type and values of the wrong type or format. An
  // empty agent ID is an error too, unlike an absent one, which leaves the nil UUID.
  const char* cases[] = {
      "{\"last_scan_time\": ",                       // cut short, as after a crash mid-write
      "not json",                                    // not JSON at all
      R"({"agent_id": "not-a-uuid"})",               // an agent ID that is no UUID
      R"({"agent_id": ""})",                         // an empty agent ID
      R"({"last_scan_time": "yesterday"})",          // a time that is no RFC 3339 text
      R"({"update_count": 1.5})",                    // a count that is no integer
      R"({"updates": "none"})",                      // updates that are not a list
      R"({"updates": [{"size_bytes": "big"}]})",     // an update of the wrong shape
      R"([1, 2])",                                   // not an object
  };
  for (const char* text : cases) {
    testing::TempDir dir;
    writeText(GetCachePath(dir.path()), text);
    auto loaded = Load(dir.path());
    ASSERT_FALSE(loaded) << text;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // parser's own words after the prefix are left open.
    EXPECT_EQ(loaded.error().message().rfind("failed to parse cache file: ", 0), 0u)
        << text << " -> " << loaded.error().message();
    // The underlying error must stay attached as the cause, not just be copied into the text.
    ASSERT_NE(loaded.error().cause(), nullptr) << text;
  }
}

// A scan reads the record around the list it replaces as Load reads it: the same fields, or the
// same error, for every text whose failure does not lie inside the list.
TEST(LocalCache, WithoutUpdatesReadsTheRestAsLoadDoes) {
  // A text produced by the real writer, with two updates and all but the check-in time set, so the
  // list has to be stepped over in the layout that Save produces.
  const std::string saved = [] {
    LocalCache cache;
    cache.UpdateScanResults(std::vector{testing::sampleUpdate(), testing::sampleUpdate()},
                            Time::fromUnix(1741341600, 5, 3600));
    cache.SetAgentInfo(*Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f"), "https://s");
    cache.SetAgentStatus("online");
    return *marshalCache(cache);
  }();
  // Both readers get each text. The first group must parse in both, the second must fail in both
  // with equal messages. Bracket matching has to ignore brackets inside strings and respect
  // escaped quotes: in "a ] \" [ } {" nothing may close the list early.
  const std::string texts[] = {
      saved,
      // Brackets, braces and escaped quotes inside the list's strings; the key in another case.
      R"({"last_check_in": "2025-03-07T10:00:00Z", "Updates": [{"package_name": "a ] \" [ } {"},
         {"metadata": {"x": [[], "\\", {}]}}], "agent_status": "online"})",
      // Repeated keys: each list goes, the last status wins.
      R"({"updates": [{}], "agent_status": "a", "UPDATES": [{"package_name": "b"}], "agent_status": "b"})",
      R"({"updates": null, "update_count": 3})",
      R"({"upd\u0061tes": [], "server_url": "s"})",  // an escaped key is parsed as it is
      R"( {"updates": []} trailing text)",
      "{}",
      // Failures outside the list, or lists the brackets cannot close: the parser's verdict.
      "{\"updates\": [1, 2], \"last_scan_time\": ",
      R"({"updates": [1, "2], "agent_status": "x"})",
      R"({"updates": [[1], "agent_status": "x"})",
      R"({"updates": "none"})",
      R"({"updates": [], "agent_id": "not-a-uuid"})",
      R"({"updates": [] "agent_status": "x"})",
      R"({"updates": [], "update_count": 1.5})",
      R"([{"updates": []}])",
      "not json",
  };
  for (const std::string& text : texts) {
    auto all = parseCache(text);
    auto rest = parseCacheWithoutUpdates(text);
    // Checked before either value is used, since from here on both results are records or both are
    // errors.
    ASSERT_EQ(all.has_value(), rest.has_value()) << text;
    if (!all) {
      EXPECT_EQ(rest.error().message(), all.error().message()) << text;
      continue;
    }
    // The list is the one permitted difference, so it is copied across before comparing. Comparing
    // the marshalled text then covers the stored fields at once.
    rest->Updates = all->Updates;
    EXPECT_EQ(*marshalCache(*rest), *marshalCache(*all)) << text;
  }
}

// What the list holds is not read, so an update of the wrong shape no longer fails the load.
TEST(LocalCache, WithoutUpdatesDoesNotReadTheList) {
  testing::TempDir dir;
  // The second element, tru, is not valid JSON, and size_bytes has the wrong type. Load fails on
  // this file, yet the list's brackets balance, so the reader that steps over the list still
  // reaches agent_status.
  writeText(GetCachePath(dir.path()), R"({"updates": [{"size_bytes": "big"}, tru], "agent_status": "online"})");
  ASSERT_FALSE(Load(dir.path()));
  auto rest = LoadWithoutUpdates(dir.path());
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->AgentStatus, "online");
  EXPECT_FALSE(rest->Updates.has_value());
  EXPECT_EQ(LoadWithoutUpdates(dir.path() + "/missing")->UpdateCount, 0);  // a missing file: the empty record
}

TEST(LocalCache, AFileThatCannotBeReadFailsWithTheReadText) {
  // 32 MiB, or 33554432 bytes: the largest cache file that is still read.
  constexpr std::size_t kLimit = std::size_t{32} << 20;
  struct Case {
    const char* what;
    // Puts the unreadable thing at the cache path itself, so Load meets it where it expects its
    // file.
    std::function<void(const std::string& path)> place;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }, "is a directory"},
      {"a link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a file past the limit",
       [](const std::string& path) {
         // Growing the file by resizing gives it a length of one byte past the limit without
         // writing 32 MiB of data. It starts with valid JSON, so only its size can be the reason
         // for the failure.
         writeText(path, "{}");
         std::filesystem::resize_file(path, kLimit + 1);
       },
       "file too large"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = GetCachePath(dir.path());
    // Reading without a check on the file type would never end for /dev/zero, and opening a FIFO
    // that has no writer can block, so a regression here may show up as a hang.
    c.place(path);
    auto loaded = Load(dir.path());
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().message(), std::string("failed to read cache file: read ") + path + ": " + c.reason);
    ASSERT_NE(loaded.error().cause(), nullptr);
  }
  // A cache as large as the limit still reads.
  testing::TempDir dir;
  // The JSON text is 19 characters, so kLimit - 19 spaces bring the file to exactly the limit.
  // This pins the bound as inclusive, and trailing white space as harmless.
  writeText(GetCachePath(dir.path()), "{\"update_count\": 7}" + std::string(kLimit - 19, ' '));
  auto loaded = Load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->UpdateCount, 7);
}

TEST(LocalCache, ADirectoryThatCannotBeCreatedFailsTheSave) {
  testing::TempDir dir;
  // A regular file stands where a parent directory is needed, so creating the directory fails
  // whatever the user's rights; a permission-based setup would not fail for root.
  writeText(dir.path() + "/plain-file", "x");
  const std::string cacheDir = dir.path() + "/plain-file/quorvel";
  auto saved = LocalCache{}.Save(cacheDir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("failed to create cache directory: ", 0), 0u)
      << saved.error().message();
  EXPECT_NE(saved.error().message().find("not a directory"), std::string::npos) << saved.error().message();
  ASSERT_NE(saved.error().cause(), nullptr);
}

TEST(LocalCache, AFileThatCannotBeWrittenFailsTheSave) {
  testing::TempDir dir;
  // The cache path becomes a directory that is not empty. It can neither be opened for writing nor
  // be replaced by renaming a file over it, while its parent exists, so the failure comes from the
  // write step and not from creating the directory.
  std::filesystem::create_directories(GetCachePath(dir.path()) + "/occupied");
  auto saved = LocalCache{}.Save(dir.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("failed to write cache file: ", 0), 0u) << saved.error().message();
}

TEST(LocalCache, ExpiresStrictlyAfterTheMaximumAge) {
  // The fraction and the offset are there so that the age is taken from the full instant; rounding
  // to seconds would break the case that is one nanosecond past the limit.
  const Time scanned = Time::fromUnix(1741341600, 250'000'000, 3600);
  LocalCache cache;
  cache.LastScanTime = scanned;
  struct Case {
    const char* what;
    Time now;
    bool expired;
  };
  // The boundary belongs to the fresh side: an age of exactly 24 hours is not expired, one
  // nanosecond more is. A scan in the future has a negative age and counts as fresh.
  const Case cases[] = {
      {"just after the scan", scanned.add(kSecond), false},
      {"exactly 24 hours later", scanned.add(24 * kHour), false},
      {"24 hours and a nanosecond later", scanned.add(24 * kHour + 1), true},
      {"25 hours later", scanned.add(25 * kHour), true},
      {"a clock behind the scan", scanned.add(-kHour), false},
  };
  for (const Case& c : cases) EXPECT_EQ(cache.IsExpired(24 * kHour, c.now), c.expired) << c.what;

  // From year 1 the elapsed time saturates instead of overflowing.
  cache.LastScanTime = Time();
  EXPECT_TRUE(cache.IsExpired(24 * kHour, Time::fromUnix(1741341600, 0)));
  // One below the maximum is the largest limit that a saturated age can still exceed. With the
  // maximum itself the strict comparison would find both equal and report the record as not
  // expired.
  EXPECT_TRUE(cache.IsExpired(std::numeric_limits<Duration>::max() - 1, Time::fromUnix(1741341600, 0)));
}

// Every stored field first gets a value other than its default, so a field that Clear forgot would
// be seen in the checks below.
TEST(LocalCache, CheckInAndClear) {
  LocalCache cache;
  cache.UpdateScanResults(std::vector{testing::sampleUpdate()}, Time::fromUnix(1741341600, 0));
  cache.SetAgentInfo(Uuid::random().value(), "https://s");
  cache.SetAgentStatus("online");
  cache.UpdateCheckIn(Time::fromUnix(1741341700, 0));
  EXPECT_EQ(cache.LastCheckIn.unixSeconds(), 1741341700);

  cache.Clear();
  EXPECT_TRUE(cache.LastScanTime.isZero());
  EXPECT_TRUE(cache.LastCheckIn.isZero());
  EXPECT_TRUE(cache.AgentID.isNil());
  EXPECT_EQ(cache.ServerURL, "");
  EXPECT_EQ(cache.UpdateCount, 0);
  EXPECT_FALSE(cache.Updates.has_value());
  EXPECT_EQ(cache.AgentStatus, "");
}

}  // namespace
}  // namespace ostvane::cache
