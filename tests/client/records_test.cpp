// The JSON bodies of the API records, byte for byte, and the reading rules of the replies.
#include "client/records.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/any_values.hpp"
#include "support/memory_limit.hpp"
#include "support/sample_records.hpp"

namespace ostvane::client {
namespace {

// Fixed, valid text, so the parse result is dereferenced unchecked. The encoding test expects this
// same hyphenated lower-case form, while the register test reads the identity from another
// spelling.
Uuid agentID() { return *Uuid::parse("0b6e3d7a-5c1f-4e2a-9d8b-7f6a5e4d3c2b"); }
// 2026-03-01T12:30:05.25+01:00
Time sampleTime() { return Time::fromUnix(1772364605, 250'000'000, 3600); }

// The callback hides the record type behind a common result, so one parameterised test covers
// records of different types. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct EncodeCase {
  const char* name;
  std::function<Result<std::string>()> encodeRecord;
  const char* expected;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheExactBody) {
  auto body = GetParam().encodeRecord();
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, EncodeTest,
    ::testing::Values(
        // Every key is always written; <, > and & escaped; metadata keys in byte order.
        EncodeCase{"FullUpdateItem", [] { return encode(testing::sampleUpdate()); },
                   R"({"package_type":"apt","package_name":"nginx","package_description":"fast \u003cweb\u003e server \u0026 proxy","current_version":"1.22.1-9","available_version":"1.22.1-9+deb12u1","severity":"important","cve_list":["CVE-2024-1","CVE-2024-2"],"kb_id":"","repository_source":"bookworm-security","size_bytes":640000,"metadata":{"architecture":"amd64","priority":2.5,"section":"httpd"}})"},
        // An absent list and map are null, never left out.
        EncodeCase{"EmptyUpdateItem", [] { return encode(UpdateReportItem{}); },
                   R"({"package_type":"","package_name":"","package_description":"","current_version":"","available_version":"","severity":"","cve_list":null,"kb_id":"","repository_source":"","size_bytes":0,"metadata":null})"},
        EncodeCase{"UpdateReportWithoutUpdates",
                   [] { return encode(UpdateReport{.CommandID = "cmd-1", .Timestamp = sampleTime(), .Updates = {}}); },
                   R"({"command_id":"cmd-1","timestamp":"2026-03-01T12:30:05.25+01:00","updates":null})"},
        EncodeCase{"UpdateReportWithEmptyList",
                   [] {
                     // An engaged but empty list is written as [], unlike the absent one above,
                     // which is null. With no offset passed, the time ends in Z.
                     return encode(UpdateReport{.CommandID = "c", .Timestamp = Time::fromUnix(0, 0),
                                                .Updates = std::vector<UpdateReportItem>{}});
                   },
                   R"({"command_id":"c","timestamp":"1970-01-01T00:00:00Z","updates":[]})"},
        // A processor load of 0 is not sent, and no metadata means no key.
        EncodeCase{"MetricsWithoutLoadOrMetadata",
                   [] {
                     // The load is the one number here set to 0, and cpu_percent is the one number
                     // missing from the expected text. Whole values such as 16 and 39 are written
                     // without a decimal point although the percentages are floating.
                     return encode(SystemMetrics{.CPUPercent = 0, .MemoryPercent = 42.5, .MemoryUsedGB = 6.8,
                                                 .MemoryTotalGB = 16, .DiskUsedGB = 7.5, .DiskTotalGB = 20,
                                                 .DiskPercent = 39, .Uptime = "up 3 days", .Version = "0.1.16",
                                                 .Metadata = {}});
                   },
                   R"({"memory_percent":42.5,"memory_used_gb":6.8,"memory_total_gb":16,"disk_used_gb":7.5,"disk_total_gb":20,"disk_percent":39,"uptime":"up 3 days","version":"0.1.16"})"},
        EncodeCase{"MetricsWithRapidPolling",
                   [] {
                     // The remaining fields keep their defaults, and none of them appears in the
                     // expected body: the omission that drops a load of 0 holds for the memory and
                     // disk figures and the uptime too.
                     SystemMetrics metrics;
                     metrics.Version = "0.1.16";
                     // Given in the order until, enabled, duration, but the map sorts its keys, so
                     // the body has duration, enabled, until. The number 10 stays an integer in
                     // the output.
                     metrics.Metadata = std::map<std::string, json::Any>{
                         {"rapid_polling_until", "2026-03-01T12:40:05+01:00"},
                         {"rapid_polling_enabled", true},
                         {"rapid_polling_duration_minutes", 10}};
                     return encode(metrics);
                   },
                   R"({"version":"0.1.16","metadata":{"rapid_polling_duration_minutes":10,"rapid_polling_enabled":true,"rapid_polling_until":"2026-03-01T12:40:05+01:00"}})"},
        EncodeCase{"MetricsWithEmptyMetadata",
                   [] {
                     // A map that is present but empty is left out as well. With the version empty
                     // too, nothing remains but the braces. A register request differs: its empty
                     // metadata is still written as {}.
                     SystemMetrics metrics;
                     metrics.Metadata = std::map<std::string, json::Any>{};
                     return encode(metrics);
                   },
                   "{}"},
        // All seven keys of a command log are always written.
        EncodeCase{"LogWithEmptyOutput",
                   [] {
                     // The zero exit code, zero duration and empty output texts would vanish under
                     // the metrics rule; here they must appear.
                     return encode(LogReport{.CommandID = "42", .Action = "scan_updates", .Result = "failure",
                                             .Stdout = "", .Stderr = "", .ExitCode = 0, .DurationSeconds = 0});
                   },
                   R"({"command_id":"42","action":"scan_updates","result":"failure","stdout":"","stderr":"","exit_code":0,"duration_seconds":0})"},
        EncodeCase{"FailedInstallWithoutOutput", [] { return encode(InstallResult{}); },
                   R"({"success":false,"exit_code":0,"duration_seconds":0,"is_dry_run":false})"},
        // An empty list is left out like an absent one.
        EncodeCase{"FullInstallResult",
                   [] {
                     // The error message is sent even though the result is a success: what decides
                     // is whether the text is empty, not the outcome. ContainersUpdated is engaged
                     // but empty, so containers_updated is missing from the body, while the two
                     // filled lists are written.
                     InstallResult result{.Success = true, .ErrorMessage = "none", .Stdout = "done\n",
                                          .Stderr = "warn", .ExitCode = 0, .DurationSeconds = 12,
                                          .Action = "dry_run",
                                          .PackagesInstalled = std::vector<std::string>{"nginx"},
                                          .ContainersUpdated = std::vector<std::string>{},
                                          .Dependencies = std::vector<std::string>{"libssl3", "zlib1g"},
                                          .IsDryRun = true};
                     return encode(result);
                   },
                   R"({"success":true,"error_message":"none","stdout":"done\n","stderr":"warn","exit_code":0,"duration_seconds":12,"action":"dry_run","packages_installed":["nginx"],"dependencies":["libssl3","zlib1g"],"is_dry_run":true})"},
        EncodeCase{"DependenciesWithoutResult",
                   [] {
                     // The two absent members are treated differently: the dependencies become
                     // null, while dry_run_result is dropped together with its key.
                     return encode(DependencyReport{.PackageName = "nginx", .PackageType = "apt",
                                                    .Dependencies = {}, .UpdateID = "u-7", .DryRunResult = {}});
                   },
                   R"({"package_name":"nginx","package_type":"apt","dependencies":null,"update_id":"u-7"})"},
        EncodeCase{"DependenciesWithResult",
                   [] {
                     // The nested result follows the same rules as one encoded alone: its four
                     // fixed keys are written and its empty texts and absent lists are left out.
                     InstallResult dryRun;
                     dryRun.Success = true;
                     dryRun.IsDryRun = true;
                     return encode(DependencyReport{.PackageName = "nginx", .PackageType = "apt",
                                                    .Dependencies = std::vector<std::string>{"libssl3"},
                                                    .UpdateID = "u-7", .DryRunResult = dryRun});
                   },
                   R"({"package_name":"nginx","package_type":"apt","dependencies":["libssl3"],"update_id":"u-7","dry_run_result":{"success":true,"exit_code":0,"duration_seconds":0,"is_dry_run":true}})"},
        EncodeCase{"EmptySystemInfo", [] {
                     // The timestamp is the one field set, and it keeps both its fraction (.25,
                     // without trailing zeros) and its +01:00 offset.
                     SystemInfoReport report;
                     report.Timestamp = sampleTime();
                     return encode(report);
                   },
                   R"({"timestamp":"2026-03-01T12:30:05.25+01:00"})"},
        EncodeCase{"FullSystemInfo",
                   [] {
                     // The same second as sampleTime() but without an offset, so 12:30:05+01:00
                     // becomes 11:30:05Z. DiskTotal is the largest unsigned 64-bit value, 2^64 -
                     // 1; a detour through double would round it to 18446744073709551616 and break
                     // the match.
                     SystemInfoReport report{.Timestamp = Time::fromUnix(1772364605, 0),
                                             .CPUModel = "AMD EPYC 7B13",
                                             .CPUCores = 8,
                                             .CPUThreads = 8,
                                             .MemoryTotal = 17179869184,
                                             .DiskTotal = 18446744073709551615u,
                                             .DiskUsed = 8053063680,
                                             .IPAddress = "10.0.0.5",
                                             .Processes = 58,
                                             .Uptime = "up 2 hours",
                                             .Metadata = std::map<std::string, json::Any>{{"os_type", "linux"}}};
                     return encode(report);
                   },
                   R"({"timestamp":"2026-03-01T11:30:05Z","cpu_model":"AMD EPYC 7B13","cpu_cores":8,"cpu_threads":8,"memory_total":17179869184,"disk_total":18446744073709551615,"disk_used":8053063680,"ip_address":"10.0.0.5","processes":58,"uptime":"up 2 hours","metadata":{"os_type":"linux"}})"},
        EncodeCase{"RegisterWithoutMetadata",
                   [] {
                     // Empty metadata is written as {}, neither null nor omitted. The expected
                     // text needs the raw-string delimiter j because "(bookworm)" is followed by a
                     // quote, which would end a plain R"(...)" literal early.
                     return encode(RegisterRequest{.Hostname = "web-1", .OSType = "linux",
                                                   .OSVersion = "Debian GNU/Linux 12 (bookworm)",
                                                   .OSArchitecture = "amd64", .AgentVersion = "0.1.16",
                                                   .Metadata = {}});
                   },
                   R"j({"hostname":"web-1","os_type":"linux","os_version":"Debian GNU/Linux 12 (bookworm)","os_architecture":"amd64","agent_version":"0.1.16","metadata":{}})j"},
        EncodeCase{"RegisterWithMetadata",
                   [] {
                     // The texts left empty are still written, as this record has no omitted keys.
                     // The metadata is given with organization first and comes out sorted, and the
                     // angle brackets are escaped inside its values too.
                     RegisterRequest request;
                     request.Metadata = {{"organization", "ACME"}, {"display_name", "Web <1>"}};
                     return encode(request);
                   },
                   R"({"hostname":"","os_type":"","os_version":"","os_architecture":"","agent_version":"","metadata":{"display_name":"Web \u003c1\u003e","organization":"ACME"}})"},
        EncodeCase{"TokenRenewal",
                   [] { return encode(TokenRenewalRequest{.AgentID = agentID(), .RefreshToken = "r-1"}); },
                   R"({"agent_id":"0b6e3d7a-5c1f-4e2a-9d8b-7f6a5e4d3c2b","refresh_token":"r-1"})"}),
    [](const ::testing::TestParamInfo<EncodeCase>& param) { return std::string(param.param.name); });

// JSON has no form for NaN, so the encoding returns an error rather than a body with a made-up
// value.
TEST(EncodeTest, NotANumberFailsTheBody) {
  SystemMetrics metrics;
  metrics.DiskPercent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encode(metrics));
}

// Text after the closing brace of the reply is ignored, which the "and then anything" tail checks.
TEST(DecodeCommandsTest, ReadsCommandsInOrderWithTheirParameters) {
  auto reply = decode<CommandsResponse>(
      R"({"commands":[{"id":"c1","type":"scan_updates"},)"
      R"({"id":"c2","type":"enable_heartbeat","params":{"duration_minutes":5,"nested":{"n":[1,"a",null]}}}],)"
      R"("rapid_polling":{"enabled":true,"until":"2026-03-01T12:40:05Z"}} and then anything)");
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->Commands.size(), 2u);
  EXPECT_EQ(reply->Commands[0].ID, "c1");
  EXPECT_EQ(reply->Commands[0].Type, "scan_updates");
  // A command without the key has no parameters at all, which differs from having an empty map.
  EXPECT_FALSE(reply->Commands[0].Params.has_value());
  const auto& params = *reply->Commands[1].Params;
  // Numbers in free-form parameters are read as floating even when written as 5, so code that
  // takes a duration from them must not expect an integer kind. The check on the nested list below
  // shows the same holds at depth.
  EXPECT_EQ(params.at("duration_minutes").kind(), json::Any::Kind::floating);
  EXPECT_EQ(params.at("duration_minutes").asDouble(), 5.0);
  const json::Any& nested = params.at("nested");
  EXPECT_EQ(testing::compactJSON(nested), R"({"n":[1,"a",null]})");
  EXPECT_EQ(nested.members().at(0).second.items().at(0).kind(), json::Any::Kind::floating);
  ASSERT_TRUE(reply->RapidPolling.has_value());
  EXPECT_TRUE(reply->RapidPolling->Enabled);
  // The end time stays the text the server sent; decoding does not turn it into a Time.
  EXPECT_EQ(reply->RapidPolling->Until, "2026-03-01T12:40:05Z");
}

TEST(DecodeCommandsTest, EmptyObjectNullAndNullFieldsMeanNothing) {
  // Covers an object without keys, a bare null, keys set to null, and white space around the
  // value.
  for (const char* body : {"{}", "null", R"({"commands":null,"rapid_polling":null})", " \n{} "}) {
    auto reply = decode<CommandsResponse>(body);
    ASSERT_TRUE(reply) << body << ": " << reply.error().message();
    EXPECT_TRUE(reply->Commands.empty()) << body;
    EXPECT_FALSE(reply->RapidPolling.has_value()) << body;
  }
}

// An unknown key is skipped without failing the reply.
TEST(DecodeCommandsTest, KeysMatchWithoutRegardToCase) {
  auto reply = decode<CommandsResponse>(R"({"COMMANDS":[{"Id":"c9","TYPE":"disable_heartbeat"}],"unknown":1})");
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->Commands.size(), 1u);
  EXPECT_EQ(reply->Commands[0].ID, "c9");
  EXPECT_EQ(reply->Commands[0].Type, "disable_heartbeat");
}

// The bodies fall into four groups: no value at all, a top-level value that is neither object nor
// null, a wrong type further down, and input cut off midway. Nothing is converted: an id of 7 is
// not taken as "7", nor "yes" as true.
TEST(DecodeCommandsTest, UnreadableReplies) {
  for (const char* body : {"", "   ", "[]", "\"x\"", "5", "true", R"({"commands":"scan"})",
                           R"({"commands":{}})", R"({"commands":[{"id":7,"type":"scan_updates"}]})",
                           R"({"commands":[5]})", R"({"commands":[{"params":[]}]})",
                           R"({"rapid_polling":{"enabled":"yes"}})", R"({"rapid_polling":[]})", "{\"commands\":["}) {
    EXPECT_FALSE(decode<CommandsResponse>(body)) << body;
  }
}

TEST(DecodeCommandsTest, WrongTypeNamesTheKey) {
  auto reply = decode<CommandsResponse>(R"({"commands":"scan"})");
  ASSERT_FALSE(reply);
  // The message is compared whole, so changing its wording or the type name in it breaks this
  // test.
  EXPECT_EQ(reply.error().message(), R"(json: cannot unmarshal string into field "commands" of type []client.Command)");
}

// A thousand commands are taken, one more fails the whole reply, whatever the commands are.
TEST(DecodeCommandsTest, AtMostAThousandCommandsPerReply) {
  // Builds a reply by repeating one command, with a comma before all but the first: a count of 2
  // with "{}" gives {"commands":[{},{}]}.
  const auto reply = [](int count, const char* command) {
    std::string body = R"({"commands":[)";
    for (int i = 0; i < count; ++i) (body += i ? "," : "") += command;
    return body + "]}";
  };
  auto thousand = decode<CommandsResponse>(reply(1000, R"({"id":"c","type":"scan_updates"})"));
  ASSERT_TRUE(thousand) << thousand.error().message();
  EXPECT_EQ(thousand->Commands.size(), 1000u);
  struct Case {
    std::string body;
    std::string message;
  };
  // The second case shows that the message carries the full count, so counting goes on past the
  // limit. In the third the elements are not even objects, yet the limit is reported and not their
  // type, so the count is checked before such an error can surface.
  const Case cases[] = {
      {reply(1001, R"({"id":"c","type":"scan_updates"})"), "too many commands in one reply: 1001, the limit is 1000"},
      {reply(100000, "{}"), "too many commands in one reply: 100000, the limit is 1000"},
      {reply(1001, "7"), "too many commands in one reply: 1001, the limit is 1000"},
  };
  for (const Case& c : cases) {
    auto refused = decode<CommandsResponse>(c.body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

// Parameters that the parse can hold but their conversion cannot: the reply fails as an error.
TEST(DecodeCommandsTest, RunningOutOfMemoryFailsTheReply) {
  // Without a working limit the decoding could simply succeed, and the child would then exit with
  // 1.
  if (!ostvane::testing::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without memory to reuse
  // The list holds 999,990 empty strings at three characters each, about 3 MB of text. The last
  // comma is overwritten with the closing bracket, as JSON allows no trailing comma.
  std::string body = R"({"commands":[{"id":"c1","type":"install_updates","params":{"a":[)";
  for (int i = 0; i < 999'990; ++i) body += R"("",)";
  body.back() = ']';
  body += "}}]}";
  // The child tells its outcomes apart by exit code: 2 when the limit could not be set, 1 when the
  // decoding succeeded, 0 for the expected error. The limit, 72 MiB of growth, is set after the
  // body has been built, so it weighs on the decoding alone. The anchored pattern demands that
  // stderr hold the error message and nothing else.
  EXPECT_EXIT(
      {
        if (!ostvane::testing::limitAddressSpaceGrowth(std::size_t{72} << 20)) std::exit(2);
        auto reply = decode<CommandsResponse>(body);
        std::fputs(reply ? "decoded" : reply.error().message().c_str(), stderr);
        std::exit(reply ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), R"(^not enough memory to read the field "params"$)");
}

TEST(DecodeRegisterTest, ReadsIdentityTokensAndConfig) {
  auto reply = decode<RegisterResponse>(
      R"({"agent_id":"0B6E3D7A5C1F4E2A9D8B7F6A5E4D3C2B","token":"t","refresh_token":"r","config":{"check_in_interval":600}})");
  ASSERT_TRUE(reply) << reply.error().message();
  // The reply spells the identity in upper case without hyphens, and it still equals the
  // hyphenated lower-case one, so the comparison is by value and not by text.
  EXPECT_EQ(reply->AgentID, agentID());
  EXPECT_EQ(reply->Token, "t");
  EXPECT_EQ(reply->RefreshToken, "r");
  const json::Any& interval = reply->Config->at("check_in_interval");
  EXPECT_EQ(interval.kind(), json::Any::Kind::floating);
  EXPECT_EQ(interval.asDouble(), 600.0);
}

// A missing key leaves the nil identity, which a caller has to check for itself. An empty string
// does not count as missing and fails the reply, like any other malformed identity.
TEST(DecodeRegisterTest, MissingIdentityIsNilButABadOneIsUnreadable) {
  auto missing = decode<RegisterResponse>(R"({"token":"t"})");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->AgentID.isNil());
  for (const char* body : {R"({"agent_id":""})", R"({"agent_id":"not-a-uuid"})", R"({"agent_id":5})",
                           R"({"token":5})", R"({"config":"x"})"}) {
    EXPECT_FALSE(decode<RegisterResponse>(body)) << body;
  }
}

TEST(DecodeTokenRenewalTest, ReadsTheToken) {
  auto reply = decode<TokenRenewalResponse>(R"({"token":"new"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Token, "new");
  EXPECT_FALSE(decode<TokenRenewalResponse>(R"({"token":true})"));
}

// The cache keeps updates in their JSON form and reads them back.
TEST(DecodeUpdateItemTest, ReadsBackWhatIsWritten) {
  const UpdateReportItem original = testing::sampleUpdate();
  auto body = encode(original);
  ASSERT_TRUE(body);
  auto item = decode<UpdateReportItem>(*body);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->PackageDescription, original.PackageDescription);
  EXPECT_EQ(item->CVEList, original.CVEList);
  EXPECT_EQ(item->SizeBytes, 640000);
  // Compared in JSON form, so the check covers the keys, their order and the values as they would
  // be written.
  EXPECT_EQ(testing::compactJSON(item->Metadata), testing::compactJSON(original.Metadata));
  // Encoding the decoded item again must give the same bytes, so repeated trips through the cache
  // do not alter an update.
  EXPECT_EQ(encode(*item).value(), *body);
  // The size is a whole number; a fraction fails the item instead of being cut to 1.
  EXPECT_FALSE(decode<UpdateReportItem>(R"({"size_bytes":1.5})"));
}

}  // namespace
}  // namespace ostvane::client
