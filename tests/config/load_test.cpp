// Loading the configuration from its four layers and validating the result.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::config {
namespace {

// The fixture clears these before a test, so settings on the machine running the tests cannot
// reach Load. A further variable that Load reads has to be added here, or the results depend on
// the caller's environment.
const char* const kVariables[] = {
    "OSTVANE_SERVER_URL", "OSTVANE_REGISTRATION_TOKEN", "OSTVANE_HTTP_PROXY", "OSTVANE_HTTPS_PROXY",
    "OSTVANE_NO_PROXY",   "OSTVANE_LOG_LEVEL",          "OSTVANE_ORGANIZATION", "OSTVANE_DISPLAY_NAME",
};

// The layers above the defaults, for one load.
struct Layers {
  const char* file = nullptr;  // the file's content; nullptr: no file
  std::vector<std::pair<const char*, const char*>> env = {};
  // nullopt makes load() pass a null pointer, as if there were no command line at all; an engaged
  // but empty CLIFlags is a different case, and the tag test covers both.
  std::optional<CLIFlags> flags = std::nullopt;
};

// GoogleTest builds a fresh fixture for each TEST_F, so the variables are cleared anew before a
// test body runs and stay under these guards until it ends.
class ConfigLoad : public ::testing::Test {
 protected:
  ConfigLoad() {
    // Holding the guards by unique_ptr keeps each one at a fixed address while the vector grows.
    // They must be stored in the member, since a local guard would end with the constructor,
    // before the test body starts.
    for (const char* name : kVariables) cleared_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
  }

  // Runs one Load with its own directory and environment. The result is built before the locals
  // are destroyed, so Load still sees the file and the variables, but both are gone when the
  // caller gets the Config. Tests that look at the disk afterwards therefore call Load themselves.
  Result<Config> load(const Layers& layers) {
    testing::TempDir dir;
    const std::string path = dir.file("etc/quorvel/config.json");
    if (layers.file != nullptr) dir.write("etc/quorvel/config.json", layers.file);
    std::vector<std::unique_ptr<testing::ScopedEnv>> set;
    // The guards have to live until Load returns; a plain temporary would be destroyed at the end
    // of its statement, before the load.
    for (auto [name, value] : layers.env) set.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    // The pointer refers into the caller's Layers and is good only for the length of this call.
    return Load(path, layers.flags ? &*layers.flags : nullptr);
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> cleared_;
};

// Builds the flags in one expression, so that a table row can hold them inside its braces.
CLIFlags withServer(std::string url) {
  CLIFlags f;
  f.ServerURL = std::move(url);
  return f;
}

// Calls Load directly because the directory must still be there to look at after the load.
TEST_F(ConfigLoad, NothingGivenLoadsTheDefaultsAndCreatesTheDirectory) {
  testing::TempDir dir;
  const std::string path = dir.file("etc/quorvel/config.json");
  auto cfg = Load(path, nullptr);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ServerURL, "http://localhost:8080");
  EXPECT_EQ(cfg->CheckInInterval, 300);
  // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, but not inside parentheses.
  EXPECT_EQ(cfg->Network, (NetworkConfig{30 * kSecond, 3, 5 * kSecond, 10}));
  EXPECT_EQ(cfg->Proxy, ProxyConfig{});
  EXPECT_EQ(cfg->TLS, TLSConfig{});
  EXPECT_EQ(cfg->Logging, (LoggingConfig{"info", "", 100, 3, 28}));
  // This compares an optional with a vector, so it holds only if a list is present. Nothing given
  // ends in the default empty list, not in nullopt.
  EXPECT_EQ(cfg->Tags, std::vector<std::string>{});
  EXPECT_EQ(cfg->Metadata, (std::map<std::string, std::string>{}));
  EXPECT_TRUE(cfg->AgentID.isNil());
  EXPECT_FALSE(cfg->IsRegistered());
  EXPECT_FALSE(cfg->OutboxMaxReports);  // the outbox's own bounds
  EXPECT_FALSE(cfg->OutboxMaxBytes);
  EXPECT_TRUE(files::exists(dir.file("etc/quorvel")));
  EXPECT_FALSE(files::exists(path));  // loading never creates the file
}

// One bad value costs the whole file: in the second text server_url is well formed, yet the
// default URL stays because check_in_interval is a string, and in the third the token is lost with
// the bad agent_id. A file that decodes but holds a value out of range is another matter and stops
// the load.
TEST_F(ConfigLoad, AnUnusableFileIsIgnoredSilently) {
  const char* files[] = {
      "not json at all",
      R"({"check_in_interval": "60", "server_url": "http://from-file"})",
      R"({"agent_id": "", "token": "t"})",
      "",
  };
  for (const char* content : files) {
    auto cfg = load({.file = content});
    ASSERT_TRUE(cfg) << content;
    EXPECT_EQ(cfg->ServerURL, "http://localhost:8080") << content;
    EXPECT_EQ(cfg->CheckInInterval, 300) << content;
    EXPECT_TRUE(cfg->Token.empty()) << content;
  }
}

// A link to /dev/zero, a FIFO or a file past 1 MiB in the file's place is never read: the load
// returns at once, on the layers that remain. The child's alarm turns a hang into a failure.
TEST_F(ConfigLoad, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string fromFile = R"({"server_url": "http://from-file"})";
  testing::TempDir dir;
  // Blanks after the object leave it valid JSON, so only the size can decide. The object is 34
  // bytes long; 1048542 blanks bring it to exactly 1048576, which is accepted, and one more is
  // refused.
  const std::string atLimit = dir.write("at-limit.json", fromFile + std::string(kLimit - fromFile.size(), ' '));
  const std::string overLimit = dir.write("over-limit.json", fromFile + std::string(kLimit + 1 - fromFile.size(), ' '));
  // The device delivers bytes without end, so reading up to the end of the file would never
  // finish. The link also shows that the check applies to what the path leads to and not to the
  // link itself.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.json"));
  // Nothing ever opens the FIFO for writing, so an ordinary blocking open for reading would wait
  // forever, before a single byte is read.
  ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);

  auto cfg = Load(atLimit, nullptr);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ServerURL, "http://from-file");

  const std::pair<std::string, const char*> refused[] = {
      {overLimit, "file too large"},
      {dir.file("zero.json"), "not a regular file"},
      {dir.file("fifo.json"), "not a regular file"},
  };
  for (const auto& [path, reason] : refused) {
    // Each path gets its own process, so that a load that hangs or dies cannot take the test
    // runner with it.
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);
      // The child leaves only through _exit, which runs no destructors and no exit handlers. A
      // normal return would run the destructor of its copy of dir while the parent and the later
      // cases still need the files.
      try {
        auto direct = loadFromFile(path);
        auto loaded = Load(path, nullptr);
        // Both entry points are checked: loadFromFile has to name the path and the reason, while
        // Load has to drop the error and come back with the default URL. The exit code is all the
        // parent sees: 0 for both right, 1 for a wrong result, 2 for an exception.
        const bool refusedAsUnreadable =
            !direct && direct.error().message() == "failed to read config: read " + path + ": " + reason;
        ::_exit(refusedAsUnreadable && loaded && loaded->ServerURL == "http://localhost:8080" ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // never back into the test runner in this child
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by the alarm was killed by a signal, so WIFEXITED is false and the case fails;
    // the raw status in the message shows which of the two happened.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ": status " << status;
  }
}

TEST_F(ConfigLoad, ADirectoryThatCannotBeMadeIsSilentToo) {
  testing::TempDir dir;
  // A regular file in the place of a parent directory makes the creation fail for any user. Taking
  // away permissions would not stop a test run as root.
  dir.write("blocker", "a file where the directory should be");
  auto cfg = Load(dir.file("blocker/config.json"), nullptr);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ServerURL, "http://localhost:8080");
  // The same path read directly does report the failure, so it is Load that swallows it.
  auto direct = loadFromFile(dir.file("blocker/config.json"));
  ASSERT_FALSE(direct);
  // Only the prefix is compared, because the rest of the message is not fixed by this test.
  EXPECT_TRUE(direct.error().message().starts_with("failed to create config directory: ")) << direct.error().message();
}

// The order from lowest to highest is defaults, file, environment, flags. For plain text fields an
// empty value counts as not given, so a higher layer can replace a lower one's text but cannot
// clear it.
TEST_F(ConfigLoad, HigherLayersWinForPlainFields) {
  const char* file = R"({"server_url": "http://file", "display_name": "file-name", "organization": "file-org"})";
  struct Case {
    const char* comment;
    Layers layers;
    const char* serverURL;
  };
  const Case cases[] = {
      {"file only", {.file = file}, "http://file"},
      {"environment over file", {.file = file, .env = {{"OSTVANE_SERVER_URL", "http://env"}}}, "http://env"},
      {"flag over environment",
       {.file = file, .env = {{"OSTVANE_SERVER_URL", "http://env"}}, .flags = withServer("http://flag")},
       "http://flag"},
      {"an empty variable gives nothing", {.file = file, .env = {{"OSTVANE_SERVER_URL", ""}}}, "http://file"},
      {"an empty flag gives nothing", {.file = file, .flags = withServer("")}, "http://file"},
      {"no layer gives the default", {}, "http://localhost:8080"},
  };
  for (const Case& c : cases) {
    auto cfg = load(c.layers);
    ASSERT_TRUE(cfg) << c.comment << ": " << cfg.error().message();
    EXPECT_EQ(cfg->ServerURL, c.serverURL) << c.comment;
  }

  // One load with a different winner for each field: the display name is in three layers and the
  // flag wins, the organization is in two and the environment wins, and the registration token
  // comes from the environment alone.
  CLIFlags names;
  names.DisplayName = "flag-name";
  auto cfg = load({.file = file,
                   .env = {{"OSTVANE_ORGANIZATION", "env-org"}, {"OSTVANE_DISPLAY_NAME", "env-name"},
                           {"OSTVANE_REGISTRATION_TOKEN", "env-token"}},
                   .flags = names});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->DisplayName, "flag-name");
  EXPECT_EQ(cfg->Organization, "env-org");
  EXPECT_EQ(cfg->RegistrationToken, "env-token");
}

// No flag or variable is set here, so these values can only come from the file. The upper-case
// UUID comes back in lower case, and IsRegistered turns true, where the bare defaults give false.
TEST_F(ConfigLoad, TheIdentityComesFromTheFile) {
  auto cfg = load({.file = R"({"agent_id": "0F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", "token": "access",
                               "refresh_token": "refresh", "check_in_interval": 60})"});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->AgentID.str(), "0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(cfg->Token, "access");
  EXPECT_EQ(cfg->RefreshToken, "refresh");
  EXPECT_EQ(cfg->CheckInInterval, 60);
  EXPECT_TRUE(cfg->IsRegistered());
}

// A nested record is not merged field by field: the highest layer that gives one replaces it
// entirely, and fields it leaves out become zero or empty, not the lower layer's values. A file
// with a timeout of one second and 5 retries thus ends with a retry delay of 0, not the default 5
// seconds.
TEST_F(ConfigLoad, NestedRecordsAreReplacedWhole) {
  CLIFlags proxyHTTPS;
  proxyHTTPS.ProxyHTTPS = "http://flag-https";
  proxyHTTPS.ProxyNoProxy = "flag-bypass";
  // The flag and the variable differ here: OSTVANE_NO_PROXY alone replaces the file's proxy with a
  // disabled one, while the bypass flag counts only next to a proxy address.
  CLIFlags proxyNoAlone;
  proxyNoAlone.ProxyNoProxy = "ignored";
  CLIFlags insecure;
  insecure.InsecureTLS = true;
  CLIFlags debug;
  debug.LogLevel = "debug";
  const char* fileProxy = R"({"proxy": {"enabled": true, "http": "http://file-proxy", "username": "u", "password": "p"}})";
  const char* fileTLS = R"({"tls": {"cert_file": "/c.pem", "key_file": "/k.pem", "ca_file": "/ca.pem"}})";

  struct Case {
    const char* comment;
    Layers layers;
    std::function<void(const Config&)> check;
  };
  const Case cases[] = {
      {"a network object with all values zero leaves the defaults",
       {.file = R"({"network": {"timeout": 0, "retry_count": 0, "retry_delay": 0, "max_idle_conn": 0}})"},
       [](const Config& c) { EXPECT_EQ(c.Network, (NetworkConfig{30 * kSecond, 3, 5 * kSecond, 10})); }},
      {"a network object giving one value replaces them all",
       {.file = R"({"network": {"timeout": 1000000000, "retry_count": 5}})"},
       [](const Config& c) { EXPECT_EQ(c.Network, (NetworkConfig{kSecond, 5, 0, 0})); }},
      {"the log level variable drops the other logging fields",
       {.file = R"({"logging": {"level": "warn", "file": "/l", "max_size": 7}})", .env = {{"OSTVANE_LOG_LEVEL", "debug"}}},
       [](const Config& c) { EXPECT_EQ(c.Logging, (LoggingConfig{"debug", "", 0, 0, 0})); }},
      {"the log-level flag does the same", {.flags = debug},
       [](const Config& c) { EXPECT_EQ(c.Logging, (LoggingConfig{"debug", "", 0, 0, 0})); }},
      {"the bypass variable alone replaces the file's proxy, disabled",
       {.file = fileProxy, .env = {{"OSTVANE_NO_PROXY", "localhost"}}},
       [](const Config& c) { EXPECT_EQ(c.Proxy, (ProxyConfig{false, "", "", "localhost", "", ""})); }},
      {"a proxy variable enables the proxy",
       {.file = fileProxy, .env = {{"OSTVANE_HTTPS_PROXY", "http://env-https"}}},
       [](const Config& c) { EXPECT_EQ(c.Proxy, (ProxyConfig{true, "", "http://env-https", "", "", ""})); }},
      {"the flag proxy replaces the environment's whole",
       {.env = {{"OSTVANE_HTTP_PROXY", "http://env-http"}}, .flags = proxyHTTPS},
       [](const Config& c) {
         // The HTTP proxy from the environment is gone, since the flags build a new record.
         // Enabled is true because a proxy address was given; the flags set here carry no switch
         // for it.
         EXPECT_EQ(c.Proxy, (ProxyConfig{true, "", "http://flag-https", "flag-bypass", "", ""}));
       }},
      {"the proxy-no flag alone changes nothing", {.file = fileProxy, .flags = proxyNoAlone},
       [](const Config& c) { EXPECT_EQ(c.Proxy, (ProxyConfig{true, "http://file-proxy", "", "", "u", "p"})); }},
      {"the file's TLS record replaces the default", {.file = fileTLS},
       [](const Config& c) { EXPECT_EQ(c.TLS, (TLSConfig{false, "/c.pem", "/k.pem", "/ca.pem"})); }},
      {"the insecure-tls flag drops the certificate files", {.file = fileTLS, .flags = insecure},
       [](const Config& c) { EXPECT_EQ(c.TLS, (TLSConfig{true, "", "", ""})); }},
  };
  for (const Case& c : cases) {
    // The expectations sit in the rows' lambdas and print no comment of their own; the trace adds
    // the row's name to their failures.
    SCOPED_TRACE(c.comment);
    auto cfg = load(c.layers);
    ASSERT_TRUE(cfg) << cfg.error().message();
    c.check(*cfg);
  }
}

// Validation runs on the merged result, so what counts is what survives the merge. An interval of
// 0 is taken as not given and the default 300 passes, while 10 replaces the default and is
// refused. The optional limits are different: a written 0 is a value of its own there and is
// refused, and only null or a missing key leaves them unset.
TEST_F(ConfigLoad, ValidationStopsTheLoad) {
  struct Case {
    Layers layers;
    const char* error;  // nullptr: loads
  };
  const Case cases[] = {
      {{.file = R"({"check_in_interval": 0})"}, nullptr},
      {{.file = R"({"check_in_interval": 30})"}, nullptr},
      {{.file = R"({"check_in_interval": 3600})"}, nullptr},
      {{.file = R"({"check_in_interval": 10})"}, "invalid configuration: check_in_interval must be at least 30 seconds"},
      {{.file = R"({"check_in_interval": -5})"}, "invalid configuration: check_in_interval must be at least 30 seconds"},
      {{.file = R"({"check_in_interval": 3601})"},
       "invalid configuration: check_in_interval cannot exceed 3600 seconds (1 hour)"},
      {{.file = R"({"network": {"retry_count": 5}})"}, "invalid configuration: network timeout must be positive"},
      {{.file = R"({"network": {"timeout": -1}})"}, "invalid configuration: network timeout must be positive"},
      {{.file = R"({"network": {"timeout": 1, "retry_count": -1}})"},
       "invalid configuration: retry_count must be between 0 and 10"},
      {{.file = R"({"network": {"timeout": 1, "retry_count": 11}})"},
       "invalid configuration: retry_count must be between 0 and 10"},
      {{.file = R"({"network": {"timeout": 1, "retry_count": 10}})"}, nullptr},
      {{.file = R"({"logging": {"max_size": 5}})"}, nullptr},  // an empty level is allowed
      {{.env = {{"OSTVANE_LOG_LEVEL", "DEBUG"}}}, "invalid configuration: invalid log level: DEBUG"},
      {{.env = {{"OSTVANE_LOG_LEVEL", "error"}}}, nullptr},
      {{.file = R"({"outbox_max_reports": 1, "outbox_max_bytes": 1})"}, nullptr},
      {{.file = R"({"outbox_max_reports": 0})"}, "invalid configuration: outbox_max_reports must be a positive number, not 0"},
      {{.file = R"({"outbox_max_reports": -3})"}, "invalid configuration: outbox_max_reports must be a positive number, not -3"},
      {{.file = R"({"outbox_max_bytes": 0})"}, "invalid configuration: outbox_max_bytes must be a positive number, not 0"},
      {{.file = R"({"outbox_max_bytes": -1})"}, "invalid configuration: outbox_max_bytes must be a positive number, not -1"},
      // apt-get would not wait at all, or never give up.
      {{.file = R"({"apt_lock_timeout": 0})"},
       "invalid configuration: apt_lock_timeout must be a positive number of seconds, not 0"},
      {{.file = R"({"apt_lock_timeout": -30})"},
       "invalid configuration: apt_lock_timeout must be a positive number of seconds, not -30"},
      {{.file = R"({"apt_lock_timeout": 1})"}, nullptr},
      {{.file = R"({"apt_lock_timeout": null})"}, nullptr},
      {{.file = R"({"host_program_timeout": 1, "scan_timeout": 1})"}, nullptr},
      {{.file = R"({"host_program_timeout": 0})"},
       "invalid configuration: host_program_timeout must be a positive number of seconds, not 0"},
      {{.file = R"({"host_program_timeout": -10})"},
       "invalid configuration: host_program_timeout must be a positive number of seconds, not -10"},
      {{.file = R"({"scan_timeout": 0})"}, "invalid configuration: scan_timeout must be a positive number of seconds, not 0"},
      {{.file = R"({"scan_timeout": -900})"},
       "invalid configuration: scan_timeout must be a positive number of seconds, not -900"},
  };
  for (const Case& c : cases) {
    auto cfg = load(c.layers);
    const std::string given = c.layers.file != nullptr ? c.layers.file : "environment";
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful load.
      EXPECT_TRUE(cfg) << given << ": " << cfg.error().message();
      continue;
    }
    ASSERT_FALSE(cfg) << given;
    EXPECT_EQ(cfg.error().message(), c.error) << given;
    // The error is wrapped exactly once: the outer one adds "invalid configuration: " and its
    // cause is the validation error, which has no cause itself.
    ASSERT_NE(cfg.error().cause(), nullptr) << given;
    EXPECT_EQ(cfg.error().cause()->cause(), nullptr) << given;
  }
  auto cfg = load({.file = R"({"check_in_interval": 0})"});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->CheckInInterval, 300);
  EXPECT_FALSE(cfg->APTLockTimeout);
  // The field stays unset after the load and the accessor supplies the 300 seconds, so code that
  // needs the wait should ask the accessor and not the field.
  EXPECT_EQ(cfg->APTLockTimeoutSeconds(), 300);
  cfg = load({.file = R"({"apt_lock_timeout": 20})"});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->APTLockTimeoutSeconds(), 20);
  EXPECT_EQ(cfg->HostProgramTimeLimit(), std::chrono::seconds(10));
  EXPECT_EQ(cfg->ScanTimeLimit(), std::chrono::seconds(900));
  auto limited = load({.file = R"({"host_program_timeout": 5, "scan_timeout": 120})"});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->HostProgramTimeLimit(), std::chrono::seconds(5));
  EXPECT_EQ(limited->ScanTimeLimit(), std::chrono::seconds(120));
}

// Calls validateConfig directly, because an empty URL does not get through Load: the merge keeps
// the default in its place. The interval of 1 is wrong as well, so the message also shows that the
// URL is checked first. The prefix "invalid configuration: " is missing since Load adds it.
TEST(ConfigValidate, AnEmptyServerURLIsRefusedFirst) {
  Config c = getDefaultConfig();
  c.ServerURL.clear();
  c.CheckInInterval = 1;
  Status valid = validateConfig(c);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().message(), "server_url is required");
}

// The file switches rapid polling on with a deadline far ahead, yet after the load the switch is
// off and only the deadline is left, with its offset and fraction intact. A deadline in a loaded
// config therefore does not mean that rapid polling is active.
TEST_F(ConfigLoad, RapidPollingDoesNotSurviveALoad) {
  auto cfg = load({.file = R"({"rapid_polling_enabled": true, "rapid_polling_until": "2999-01-02T03:04:05.5+02:00"})"});
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->RapidPollingEnabled);
  EXPECT_EQ(cfg->RapidPollingUntil.formatRFC3339Nano(), "2999-01-02T03:04:05.5+02:00");
}

// For the file, an empty array is a list and null is not, though over the empty default both end
// the same. For the flags an empty list counts as not given, so the command line can replace the
// file's tags but cannot clear them.
TEST_F(ConfigLoad, TagsComeFromTheHighestLayerThatCarriesAList) {
  using Tags = std::vector<std::string>;
  CLIFlags ab;
  ab.Tags = Tags{"a", "b"};
  CLIFlags emptyList;
  emptyList.Tags = Tags{};
  struct Case {
    const char* comment;
    Layers layers;
    Tags tags;
  };
  const Case cases[] = {
      {"the file's list", {.file = R"({"tags": ["x"]})"}, {"x"}},
      {"an empty array in the file is a list", {.file = R"({"tags": []})"}, {}},
      {"null in the file carries none", {.file = R"({"tags": null})"}, {}},
      {"the flag's list replaces the file's", {.file = R"({"tags": ["x"]})", .flags = ab}, {"a", "b"}},
      {"no flag list leaves the file's", {.file = R"({"tags": ["x"]})", .flags = CLIFlags{}}, {"x"}},
      {"an empty flag list leaves the file's", {.file = R"({"tags": ["x"]})", .flags = emptyList}, {"x"}},
  };
  for (const Case& c : cases) {
    auto cfg = load(c.layers);
    ASSERT_TRUE(cfg) << c.comment;
    // Tags must hold a list for this to pass, so the null row also shows that the default's empty
    // list stays in place.
    EXPECT_EQ(cfg->Tags, c.tags) << c.comment;
  }
}

// Metadata is the one field here merged entry by entry: "a" stays, "b" is in both and takes the
// source's 3, and "c" is added. A higher layer can thus change or add entries but not remove any.
TEST(ConfigMerge, MetadataEntriesAreMergedSourceWinning) {
  using Map = std::map<std::string, std::string>;
  Config target;
  target.Metadata = Map{{"a", "1"}, {"b", "2"}};
  Config source;
  source.Metadata = Map{{"b", "3"}, {"c", "4"}};
  mergeConfig(target, source);
  EXPECT_EQ(target.Metadata, (Map{{"a", "1"}, {"b", "3"}, {"c", "4"}}));

  // A target without a map takes over the source's; a source without one leaves the target's as it
  // is.
  Config none;
  mergeConfig(none, source);
  EXPECT_EQ(none.Metadata, source.Metadata);
  Config untouched;
  untouched.Metadata = Map{{"k", "v"}};
  mergeConfig(untouched, Config{});
  EXPECT_EQ(untouched.Metadata, (Map{{"k", "v"}}));
}

// Merging an empty Config should change nothing but the rapid polling switch. A boolean has no
// "not given" state, so the source's false overwrites true, whereas an unset deadline can be
// recognised and leaves the target's in place.
TEST(ConfigMerge, EmptySourceFieldsKeepTheTargetsButRapidPollingIsAlwaysTaken) {
  Config target = getDefaultConfig();
  target.AgentID = Uuid::random().value();
  target.Token = "t";
  target.RapidPollingEnabled = true;
  target.RapidPollingUntil = Time::fromUnix(2000000000, 0);
  // The copy has to be taken before the merge, which changes target in place.
  const Config before = target;
  mergeConfig(target, Config{});
  EXPECT_EQ(target.AgentID, before.AgentID);
  EXPECT_EQ(target.Token, "t");
  EXPECT_EQ(target.ServerURL, before.ServerURL);
  EXPECT_EQ(target.Network, before.Network);
  EXPECT_EQ(target.Logging, before.Logging);
  EXPECT_EQ(target.Tags, before.Tags);
  EXPECT_FALSE(target.RapidPollingEnabled);
  EXPECT_TRUE(target.RapidPollingUntil.equal(before.RapidPollingUntil));
}

}  // namespace
}  // namespace ostvane::config
