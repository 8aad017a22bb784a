// The configuration file's bytes and reading them back.

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/file_format.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::config {
namespace {

// Every field set, with texts that need escaping and a time with a fraction and an offset.
Config everyField() {
  // A new Config field has to be set here, added to the expected text of the table-order test and
  // compared in the round trip, because none of these finds a forgotten field by itself.
  Config c;
  c.ServerURL = "https://updates.example.test:8443/base?a=1&b=<2>";
  c.RegistrationToken = "reg-token";
  // Given in upper case on purpose: the expected file text has the same UUID in lower case. The
  // result is dereferenced unchecked, so the literal must stay a valid UUID.
  c.AgentID = *Uuid::parse("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  c.Token = "access \"quoted\" token";
  c.RefreshToken = "refresh\ntoken";
  c.CheckInInterval = 45;
  c.RapidPollingEnabled = true;
  // 1772368200 is 12:30:00 UTC on 2026-03-01. With the offset of 3600 seconds it is written as
  // 13:30:00+01:00, and the 123456700 nanoseconds become .1234567, without the trailing zeros.
  c.RapidPollingUntil = Time::fromUnix(1772368200, 123456700, 3600);
  // Durations go into the file as whole nanoseconds, so 12 seconds plus 5 comes out as
  // 12000000005; the odd 5 would show any rounding to seconds or milliseconds. The retry delay of
  // -1 shows that encoding and decoding do not check ranges; that is left to validateConfig.
  c.Network = {.Timeout = 12 * kSecond + 5, .RetryCount = 7, .RetryDelay = -1, .MaxIdleConn = 2};
  c.Proxy = {.Enabled = true, .HTTP = "http://proxy:3128", .HTTPS = "http://sproxy:3129",
             .NoProxy = "localhost,127.0.0.1", .Username = "user", .Password = "pa&ss"};
  c.TLS = {.InsecureSkipVerify = true, .CertFile = "/c.pem", .KeyFile = "/k.pem", .CAFile = "/ca.pem"};
  c.Logging = {.Level = "warn", .File = "/var/log/agent.log", .MaxSize = 1, .MaxBackups = 0, .MaxAge = 9};
  c.Tags = std::vector<std::string>{"web", "", "ünï"};
  // The keys are given out of order. std::map sorts them by byte value, so the file has "B" (0x42)
  // before "a" (0x61) and "b" (0x62), and the output does not depend on the order of insertion.
  c.Metadata = std::map<std::string, std::string>{{"b", "2"}, {"B", "upper"}, {"a", "1"}};
  c.DisplayName = "Front <1>";
  c.Organization = "Ops & Co";
  c.OutboxMaxReports = 5;
  c.OutboxMaxBytes = 4096;
  c.APTLockTimeout = 90;
  c.HostProgramTimeout = 30;
  c.ScanTimeout = 60;
  return c;
}

// An empty token and refresh token are still written, and so are the zero time and the nil UUID,
// while registration_token, the proxy texts and the log file are left out when empty. Numbers and
// booleans inside the nested records are written even when zero or false.
TEST(ConfigFile, DefaultsAreWrittenWithOnlyTheAlwaysWrittenKeys) {
  auto bytes = encodeConfig(getDefaultConfig());
  ASSERT_TRUE(bytes) << bytes.error().message();
  // The comparison is byte for byte, so it also fixes the two-space indent, the key order and the
  // lack of a newline after the last brace.
  EXPECT_EQ(*bytes, R"({
  "server_url": "http://localhost:8080",
  "agent_id": "00000000-0000-0000-0000-000000000000",
  "token": "",
  "refresh_token": "",
  "check_in_interval": 300,
  "rapid_polling_enabled": false,
  "rapid_polling_until": "0001-01-01T00:00:00Z",
  "network": {
    "timeout": 30000000000,
    "retry_count": 3,
    "retry_delay": 5000000000,
    "max_idle_conn": 10
  },
  "proxy": {
    "enabled": false
  },
  "tls": {
    "insecure_skip_verify": false
  },
  "logging": {
    "level": "info",
    "max_size": 100,
    "max_backups": 3,
    "max_age": 28
  }
})");
}

// The order in the file is the encoder's own and not the order of assignment in everyField:
// host_program_timeout and scan_timeout are set last there but written straight after
// check_in_interval.
TEST(ConfigFile, EveryFieldIsWrittenInTableOrderWithEscapes) {
  auto bytes = encodeConfig(everyField());
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({
  "server_url": "https://updates.example.test:8443/base?a=1\u0026b=\u003c2\u003e",
  "registration_token": "reg-token",
  "agent_id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
  "token": "access \"quoted\" token",
  "refresh_token": "refresh\ntoken",
  "check_in_interval": 45,
  "host_program_timeout": 30,
  "scan_timeout": 60,
  "rapid_polling_enabled": true,
  "rapid_polling_until": "2026-03-01T13:30:00.1234567+01:00",
  "network": {
    "timeout": 12000000005,
    "retry_count": 7,
    "retry_delay": -1,
    "max_idle_conn": 2
  },
  "proxy": {
    "enabled": true,
    "http": "http://proxy:3128",
    "https": "http://sproxy:3129",
    "no_proxy": "localhost,127.0.0.1",
    "username": "user",
    "password": "pa\u0026ss"
  },
  "tls": {
    "insecure_skip_verify": true,
    "cert_file": "/c.pem",
    "key_file": "/k.pem",
    "ca_file": "/ca.pem"
  },
  "logging": {
    "level": "warn",
    "file": "/var/log/agent.log",
    "max_size": 1,
    "max_backups": 0,
    "max_age": 9
  },
  "tags": [
    "web",
    "",
    "ünï"
  ],
  "metadata": {
    "B": "upper",
    "a": "1",
    "b": "2"
  },
  "display_name": "Front \u003c1\u003e",
  "organization": "Ops \u0026 Co",
  "outbox_max_reports": 5,
  "outbox_max_bytes": 4096,
  "apt_lock_timeout": 90
})");
}

// The first pass removes both optionals, the second leaves them as getDefaultConfig sets them.
// Neither may leave a key behind, so a saved file does not tell an empty list from an absent one.
TEST(ConfigFile, EmptyListsAndAbsentOnesAreNotWritten) {
  for (bool present : {false, true}) {
    Config c = getDefaultConfig();
    if (!present) {
      c.Tags.reset();
      c.Metadata.reset();
    }
    auto bytes = encodeConfig(c);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->find("tags"), std::string::npos);
    EXPECT_EQ(bytes->find("metadata"), std::string::npos);
  }
}

// The values come from everyField, so none of the comparisons can pass merely because a field was
// skipped on both sides and kept its default.
TEST(ConfigFile, SavedThenReadGivesEveryFieldBack) {
  testing::TempDir dir;
  const std::string path = dir.file("config.json");
  const Config original = everyField();
  ASSERT_TRUE(original.Save(path));
  // loadFromFile is used rather than Load because Load puts defaults underneath, validates, and
  // clears RapidPollingEnabled, which is true here and must come back true.
  auto read = loadFromFile(path);
  ASSERT_TRUE(read) << read.error().message();
  const Config& c = *read;
  EXPECT_EQ(c.ServerURL, original.ServerURL);
  EXPECT_EQ(c.RegistrationToken, original.RegistrationToken);
  EXPECT_EQ(c.AgentID, original.AgentID);
  EXPECT_EQ(c.Token, original.Token);
  EXPECT_EQ(c.RefreshToken, original.RefreshToken);
  EXPECT_EQ(c.CheckInInterval, original.CheckInInterval);
  EXPECT_EQ(c.RapidPollingEnabled, original.RapidPollingEnabled);
  // Comparing the formatted text checks the offset and the fraction as well as the instant:
  // 13:30+01:00 and 12:30Z are the same moment but would differ here.
  EXPECT_EQ(c.RapidPollingUntil.formatRFC3339Nano(), original.RapidPollingUntil.formatRFC3339Nano());
  EXPECT_EQ(c.Network, original.Network);
  EXPECT_EQ(c.Proxy, original.Proxy);
  EXPECT_EQ(c.TLS, original.TLS);
  EXPECT_EQ(c.Logging, original.Logging);
  EXPECT_EQ(c.Tags, original.Tags);
  EXPECT_EQ(c.Metadata, original.Metadata);
  EXPECT_EQ(c.DisplayName, original.DisplayName);
  EXPECT_EQ(c.Organization, original.Organization);
  EXPECT_EQ(c.OutboxMaxReports, original.OutboxMaxReports);
  EXPECT_EQ(c.OutboxMaxBytes, original.OutboxMaxBytes);
  EXPECT_EQ(c.APTLockTimeout, original.APTLockTimeout);
  EXPECT_EQ(c.HostProgramTimeout, original.HostProgramTimeout);
  EXPECT_EQ(c.ScanTimeout, original.ScanTimeout);
}

// The time limits are optional keys: written only when given, and unset (their defaults in
// force) when the file leaves them out or gives null.
TEST(ConfigFile, TimeLimitsAreWrittenOnlyWhenGiven) {
  struct Case {
    const char* comment;
    std::optional<std::int64_t> hostPrograms;
    std::optional<std::int64_t> scans;
    const char* written;  // the keys between check_in_interval and rapid_polling_enabled
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, ""},
      {"given at their defaults", 10, 900, "  \"host_program_timeout\": 10,\n  \"scan_timeout\": 900,\n"},
      {"one given", std::nullopt, 1800, "  \"scan_timeout\": 1800,\n"},
      {"both changed", 3, 60, "  \"host_program_timeout\": 3,\n  \"scan_timeout\": 60,\n"},
  };
  for (const Case& c : cases) {
    Config config = getDefaultConfig();
    config.HostProgramTimeout = c.hostPrograms;
    config.ScanTimeout = c.scans;
    auto bytes = encodeConfig(config);
    ASSERT_TRUE(bytes) << c.comment;
    const std::string before = "  \"check_in_interval\": 300,\n";
    // The slice starts right after the check_in_interval line and ends where the
    // rapid_polling_enabled line begins, indent included. With neither limit set the two positions
    // meet and the slice is empty.
    const std::size_t from = bytes->find(before) + before.size();
    EXPECT_EQ(bytes->substr(from, bytes->find("  \"rapid_polling_enabled\"") - from), c.written) << c.comment;
    auto read = decodeConfig(*bytes);
    ASSERT_TRUE(read) << c.comment;
    // The config keeps an unset limit as nullopt and the accessors supply the default, 10 seconds
    // for host programs and 900 for scans. If those defaults change, the fallbacks here must
    // change too.
    EXPECT_EQ(read->HostProgramTimeLimit(), std::chrono::seconds(c.hostPrograms.value_or(10))) << c.comment;
    EXPECT_EQ(read->ScanTimeLimit(), std::chrono::seconds(c.scans.value_or(900))) << c.comment;
  }
  auto nulls = decodeConfig(R"({"host_program_timeout": null, "Scan_Timeout": 7})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->HostProgramTimeout, std::nullopt);
  EXPECT_EQ(nulls->ScanTimeout, 7);
  EXPECT_FALSE(decodeConfig(R"({"scan_timeout": 1.5})")) << "a fraction of a second is no setting";
}

// decodeConfig starts from an empty record, not from getDefaultConfig: an interval that is not
// given reads as 0 and not 300. Putting the defaults underneath is the work of Load.
TEST(ConfigFile, ReadingKeepsWhatTheFileDoesNotGive) {
  struct Case {
    const char* comment;
    const char* text;
    // Optional, so that a row can tell "no list" (nullopt) from "a list without entries"; the
    // merge of layers relies on that difference.
    std::optional<std::vector<std::string>> tags;
    std::int64_t interval;
    std::string serverURL;
  };
  using Tags = std::vector<std::string>;
  const Case cases[] = {
      {"an empty object gives an empty record", "{}", std::nullopt, 0, ""},
      {"null gives an empty record", "null", std::nullopt, 0, ""},
      {"nulls leave fields empty", R"({"tags": null, "check_in_interval": null, "server_url": null})",
       std::nullopt, 0, ""},
      {"an empty tag array is still a list", R"({"tags": []})", Tags{}, 0, ""},
      {"keys match without regard to case", R"({"TAGS": ["x"], "Check_In_Interval": 60, "SERVER_URL": "u"})",
       Tags{"x"}, 60, "u"},
      {"unknown keys are ignored", R"({"colour": "blue", "check_in_interval": 90})", std::nullopt, 90, ""},
      {"only the first value counts", R"({"check_in_interval": 31} {"check_in_interval": 32})", std::nullopt,
       31, ""},
      {"a null bound stays absent", R"({"outbox_max_reports": null, "outbox_max_bytes": null})", std::nullopt,
       0, ""},
  };
  for (const Case& c : cases) {
    auto read = decodeConfig(c.text);
    ASSERT_TRUE(read) << c.comment << ": " << read.error().message();
    EXPECT_EQ(read->Tags, c.tags) << c.comment;
    EXPECT_EQ(read->CheckInInterval, c.interval) << c.comment;
    EXPECT_EQ(read->ServerURL, c.serverURL) << c.comment;
    EXPECT_TRUE(read->AgentID.isNil()) << c.comment;
    EXPECT_TRUE(read->RapidPollingUntil.isZero()) << c.comment;
    EXPECT_FALSE(read->OutboxMaxReports) << c.comment;
    EXPECT_FALSE(read->OutboxMaxBytes) << c.comment;
  }
}

// Decoding gives a whole record or an error, never the fields read up to the wrong one. Integers
// are judged by how they are written: 3e2 equals 300 and 1.0 equals 1, yet both are refused, and
// 99999999999999999999 is beyond the largest 64-bit value, 9223372036854775807.
TEST(ConfigFile, AWrongValueMakesTheWholeFileUnreadable) {
  const char* cases[] = {
      R"({"check_in_interval": "300"})",          // a string for an integer
      R"({"check_in_interval": 300.5})",          // a fraction
      R"({"check_in_interval": 3e2})",            // an exponent
      R"({"check_in_interval": 99999999999999999999})",  // beyond 64 bits
      R"({"network": {"retry_count": 1.0}})",
      R"({"apt_lock_timeout": "300"})",     // an integer written with a fraction
      R"({"network": {"timeout": 1.5e10}})",      // a duration with an exponent
      R"({"network": {"timeout": "30s"}})",       // a duration as text
      R"({"network": 5})",                        // a nested record that is not an object
      R"({"proxy": {"enabled": "yes"}})",         // a string for a boolean
      R"({"agent_id": ""})",                      // an empty UUID
      R"({"agent_id": "not-a-uuid"})",
      R"({"rapid_polling_until": "tomorrow"})",
      R"({"tags": "a,b"})",                       // a string for a list
      R"({"tags": [1]})",
      R"({"metadata": {"k": 1}})",
      R"({"outbox_max_reports": "1000"})",      // a string for an optional integer
      R"({"outbox_max_bytes": 1.5})",
      R"([])",                                    // not an object
      R"({"server_url": "x")",                    // cut short
      "",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(decodeConfig(text)) << text;
  }
}

}  // namespace
}  // namespace ostvane::config
