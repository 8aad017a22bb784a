/*
 * Checks where registry credentials come from: the location of Docker's config.json, the base64
 * entries in it, and the credential helper programs it names. Each lookup case rewrites one config
 * file in a temporary directory, builds a new DockerCredentials on it and turns the result into a
 * line of text with described(), so that credentials, absence and failure are compared the same
 * way. Helpers are stub executables found through PATH. Expected errors name the source of the
 * trouble and leave out the secret.
 */
#include "scanner/docker_credentials.hpp"

#include <gtest/gtest.h>

#include "scanner/base64.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::scanner {
namespace {

// Inputs of one, two and three bytes cover the padding lengths. "a" is 01100001, split into 011000
// and 010000 (filled up with zero bits), which are Y and Q; == then completes the group of four.
TEST(Base64Test, BothWays) {
  // The sample with a zero byte needs its length of 3 spelled out: a string built from the bare
  // literal would end at that byte and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"alice:s3cret", "YWxpY2U6czNjcmV0"},
      {std::string("\x00\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    // Empty text has to decode to an empty value, which differs from the failed result that junk
    // gives.
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(base64Decode("YQ"), "a");  // padding left out
  // A single character carries 6 bits, too few for a byte. The others have data after the padding,
  // a blank, and a character outside the alphabet; each is refused whole, not decoded up to the
  // fault.
  for (const char* junk : {"Y", "YQ=x", "Y Q=", "YW*j"}) EXPECT_FALSE(base64Decode(junk)) << junk;
}

TEST(DockerConfigPathTest, ConfigDirThenHomeThenRoot) {
  {
    // HOME is set as well, so this shows that DOCKER_CONFIG wins. It names the directory itself
    // and gets config.json appended directly, whereas a path from HOME has .docker in between.
    testing::ScopedEnv dir("DOCKER_CONFIG", "/etc/agent-docker");
    testing::ScopedEnv home("HOME", "/home/agent");
    EXPECT_EQ(dockerConfigPath(), "/etc/agent-docker/config.json");
  }
  {
    testing::ScopedEnv dir("DOCKER_CONFIG", std::nullopt);
    testing::ScopedEnv home("HOME", "/home/agent");
    EXPECT_EQ(dockerConfigPath(), "/home/agent/.docker/config.json");
  }
  testing::ScopedEnv dir("DOCKER_CONFIG", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(dockerConfigPath(), "/root/.docker/config.json");  // the tests run as root
}

// What lookup gives, as "user password token", "none", or "error: <message>".
std::string described(const Result<std::optional<RegistryCredentials>>& found) {
  // The result has two layers, checked from the outside in: a failure first, then a success that
  // holds no credentials. The members may be read only after both checks.
  if (!found) return "error: " + found.error().message();
  if (!*found) return "none";
  // The blanks stay even around empty parts, so a login ends in a blank ("alice s3cret ") and a
  // token alone starts with two ("  refresh-me").
  return (*found)->username + " " + (*found)->password + " " + (*found)->identityToken;
}

// Within an entry the identity token wins: with auth and identitytoken both present, user and
// password come back empty. An absent or empty entry is no error, but one whose auth cannot be
// used is.
TEST(DockerCredentialsTest, AuthEntries) {
  testing::TempDir dir;
  const std::string path = dir.file("config.json");
  struct Case {
    const char* config;
    const char* server;
    // A string rather than a pointer, because the error texts contain the temporary path, known
    // only at run time.
    std::string want;
  };
  const Case cases[] = {
      // The key may be a URL or a host; the public registry answers to its historical URL.
      {R"({"auths":{"https://reg.example:5000/v1/":{"auth":"YWxpY2U6czNjcmV0"}}})", "reg.example:5000", "alice s3cret "},
      {R"({"auths":{"reg.example":{"auth":"YWxpY2U6czNjcmV0"}}})", "reg.example", "alice s3cret "},
      {R"({"auths":{"https://index.docker.io/v1/":{"auth":"YWxpY2U6czNjcmV0"}}})", "https://index.docker.io/v1/",
       "alice s3cret "},
      {R"({"auths":{"docker.io":{"auth":"YWxpY2U6czNjcmV0"}}})", "https://index.docker.io/v1/", "alice s3cret "},
      // Only the first colon ends the user.
      {R"({"auths":{"reg.example":{"auth":"Ym9iOmh1bnRlcjI6d2l0aDpjb2xvbnM="}}})", "reg.example",
       "bob hunter2:with:colons "},
      {R"({"auths":{"reg.example":{"auth":"YWxpY2U6czNjcmV0","identitytoken":"refresh-me"}}})", "reg.example",
       "  refresh-me"},
      // Another registry's entry, an empty entry, no file entries at all.
      {R"({"auths":{"other.example":{"auth":"YWxpY2U6czNjcmV0"}}})", "reg.example", "none"},
      {R"({"auths":{"reg.example":{}}})", "reg.example", "none"},
      {R"({})", "reg.example", "none"},
      // Broken entries never quote what they hold.
      {R"({"auths":{"reg.example":{"auth":"bm9jb2xvbg=="}}})", "reg.example",
       "error: the auths entry for reg.example in " + path + " is not base64 of user:password"},
      {R"({"auths":{"reg.example":{"auth":"Om5vdXNlcg=="}}})", "reg.example",
       "error: the auths entry for reg.example in " + path + " is not base64 of user:password"},
      {R"({"auths":{"reg.example":{"auth":"%%%"}}})", "reg.example",
       "error: the auths entry for reg.example in " + path + " is not base64 of user:password"},
      {R"({"auths":{"reg.example":{"auth":5}}})", "reg.example",
       "error: the auths entry for reg.example in " + path + " is not base64 of user:password"},
      {R"({"auths":{"reg.example":{"auth":"YWxpY2U6czNjcmV0"})", "reg.example",
       "error: failed to read registry credentials: " + path + " is not a JSON object"},
      {R"([1])", "reg.example", "error: failed to read registry credentials: " + path + " is not a JSON object"},
  };
  for (const Case& c : cases) {
    dir.write("config.json", c.config);
    EXPECT_EQ(described(DockerCredentials(path).lookup(c.server)), c.want) << c.config;
  }
  // A missing file means no credentials, unlike a file that exists but is not a JSON object.
  EXPECT_EQ(described(DockerCredentials(dir.file("absent.json")).lookup("reg.example")), "none");
  EXPECT_EQ(described(DockerCredentials("").lookup("reg.example")), "none");
}

TEST(DockerCredentialsTest, Helpers) {
  testing::TempDir dir;
  // The hanging helper runs sleep, which must be found on PATH, so these stubs are made without
  // Path::only.
  testing::StubPrograms stubs;
  const std::string path = dir.file("config.json");
  // Answers with the server name it was given on standard input as the user.
  stubs.addScript("docker-credential-test",
                  R"(read -r server; printf '{"ServerURL":"%s","Username":"%s","Secret":"helper-secret"}' "$server" "$server")");
  // In the helper protocol the user name <token> marks the secret as an identity token, so no user
  // or password is reported for it.
  stubs.addScript("docker-credential-token", R"(printf '{"Username":"<token>","Secret":"refresh-me"}')");
  // Status 1 with this message means that nothing is stored, so the lookup moves on to the file's
  // entries or gives none. Status 1 with other output counts as a failed helper.
  stubs.add("docker-credential-empty", "credentials not found in native keychain\n", 1);
  // Prints a secret before failing, so an error that quoted the output would not match the
  // expected text.
  stubs.add("docker-credential-broken", "helper-secret leaked\n", 3);
  stubs.add("docker-credential-junk", "helper-secret {not json");
  // A keyring that never answers.
  stubs.addScript("docker-credential-hang", "exec sleep 1000");
  struct Case {
    const char* config;
    const char* server;
    std::string want;
  };
  // The user name tells which source answered: the test helper echoes the server name it read, the
  // file's entry gives alice. The echo also shows that the public registry's URL reaches the
  // helper unchanged.
  const Case cases[] = {
      {R"({"credHelpers":{"reg.example":"test"}})", "reg.example", "reg.example helper-secret "},
      {R"({"credHelpers":{"https://index.docker.io/v1/":"test"}})", "https://index.docker.io/v1/",
       "https://index.docker.io/v1/ helper-secret "},
      {R"({"credHelpers":{"other.example":"test"}})", "reg.example", "none"},
      {R"({"credsStore":"test"})", "reg.example", "reg.example helper-secret "},
      // A registry's own helper comes before the store, the store before the file's entries.
      {R"({"credsStore":"empty","credHelpers":{"reg.example":"test"}})", "reg.example", "reg.example helper-secret "},
      {R"({"credsStore":"test","auths":{"reg.example":{"auth":"YWxpY2U6czNjcmV0"}}})", "reg.example",
       "reg.example helper-secret "},
      {R"({"credsStore":"empty","auths":{"reg.example":{"auth":"YWxpY2U6czNjcmV0"}}})", "reg.example",
       "alice s3cret "},
      {R"({"credsStore":"empty"})", "reg.example", "none"},
      {R"({"credHelpers":{"reg.example":"token"}})", "reg.example", "  refresh-me"},
      // Failures name the helper and never quote its output.
      {R"({"credHelpers":{"reg.example":"broken"}})", "reg.example",
       "error: credential helper docker-credential-broken failed: exit status 3"},
      {R"({"credHelpers":{"reg.example":"junk"}})", "reg.example",
       "error: credential helper docker-credential-junk printed no credentials"},
      {R"({"credHelpers":{"reg.example":"hang"}})", "reg.example",
       "error: credential helper docker-credential-hang: docker-credential-hang timed out after 10s"},
      {R"({"credHelpers":{"reg.example":"missing"}})", "reg.example",
       "error: credential helper docker-credential-missing: exec: \"docker-credential-missing\": executable file not "
       "found in $PATH"},
      // A name that would reach outside PATH is not run.
      {R"({"credHelpers":{"reg.example":"../../bin/sh"}})", "reg.example",
       "error: credential helper name \"../../bin/sh\" is not a plain program name"},
      {R"({"credsStore":"-x"})", "reg.example", "error: credential helper name \"-x\" is not a plain program name"},
      {R"({"credHelpers":{"reg.example":5}})", "reg.example", ""},
  };
  // The hanging case runs into the 10 second limit, so the loop lasts about that long. Its exec
  // puts sleep in the place of the shell, so ending that one process ends the sleep too.
  for (const Case& c : cases) {
    dir.write("config.json", c.config);
    auto found = DockerCredentials(path).lookup(c.server);
    // An empty want marks the case whose helper name is a number, not a string. Its message is
    // compared only up to the file path, leaving the detail after it open.
    if (c.want.empty()) {
      ASSERT_FALSE(found) << c.config;
      EXPECT_TRUE(found.error().message().starts_with("failed to read registry credentials from " + path + ": "))
          << found.error().message();
    } else {
      EXPECT_EQ(described(found), c.want) << c.config;
    }
  }
  // The action is the sole argument; the server name travels on standard input. Index 0 exists
  // because the first case runs this helper.
  EXPECT_EQ(stubs.calls("docker-credential-test")[0], std::vector<std::string>{"get"});
}

}  // namespace
}  // namespace ostvane::scanner
