// The JSON and CSV exports and how their write failures are treated.

#include <cstdio>

#include <gtest/gtest.h>

#include "display/export.hpp"
#include "support/capture_file.hpp"

namespace ostvane::display {
namespace {

// Runs small update lists through exportResults and compares the whole output text, so separators,
// indentation and the final line feed count too. Items start with a type and a name, and the
// fields a test leaves unset show how empty values are written. The write failure test calls
// exportResults directly instead of through run, because it needs a stream that refuses data.
client::UpdateReportItem item(std::string type, std::string name) {
  client::UpdateReportItem u;
  u.PackageType = std::move(type);
  u.PackageName = std::move(name);
  return u;
}

struct Exported {
  bool ok;
  std::string error;
  std::string out;
};

// The callback fills ok and error while captureFile runs it; the captured text becomes out. On
// success error stays empty.
Exported run(const UpdateList& updates, const std::string& format) {
  Exported e{};
  e.out = testing::captureFile([&](std::FILE* out) {
    auto status = exportResults(out, updates, format);
    e.ok = status.has_value();
    if (!e.ok) e.error = status.error().message();
  });
  return e;
}

const char* const kHeader =
    "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,SizeBytes\n";

TEST(Export, CSVCleansOnlyTheDescriptionAndQuotesNothing) {
  struct Case {
    const char* what;
    client::UpdateReportItem update;
    std::string line;
  };
  // A comma becomes a semicolon and a line feed a space, so "a,b\nc" ends as "a;b c", one column
  // on one line.
  auto withDescription = [](std::string d) {
    auto u = item("apt", "pkg");
    u.PackageDescription = std::move(d);
    return u;
  };
  auto full = item("dnf", "bash");
  full.CurrentVersion = "5.2.15";
  full.AvailableVersion = "5.2.15-5.fc39";
  full.Severity = "critical";
  full.CVEList = std::vector<std::string>{"CVE-1", "CVE-2"};
  full.KBID = "KB1";
  full.RepositorySource = "updates";
  full.Metadata = std::map<std::string, json::Any>{{"architecture", "x86_64"}};
  auto raw = item("apt", "we,ird\"name");
  raw.CurrentVersion = "1\n2";
  raw.SizeBytes = 1904640;
  // A list that is present but empty gives the same empty column as no list.
  raw.CVEList = std::vector<std::string>{};
  const Case cases[] = {
      {"comma and line feed", withDescription("a,b\nc"), "apt,pkg,,,,,a;b c,0\n"},
      {"carriage return kept", withDescription("a\r\nb"), "apt,pkg,,,,,a\r b,0\n"},
      {"quotes kept", withDescription("say \"hi\""), "apt,pkg,,,,,say \"hi\",0\n"},
      {"CVEs joined, no size; KBID, source and metadata left out", full,
       "dnf,bash,5.2.15,5.2.15-5.fc39,critical,CVE-1;CVE-2,,0\n"},
      {"other fields written as they are", raw, "apt,we,ird\"name,1\n2,,,,,1904640\n"},
  };
  for (const Case& c : cases) {
    auto e = run(std::vector{c.update}, "csv");
    EXPECT_TRUE(e.ok) << c.what;
    EXPECT_EQ(e.out, std::string(kHeader) + c.line) << c.what;
  }
}

// No list and an empty list look alike in CSV, while JSON tells them apart as null and [].
TEST(Export, CSVOfNoUpdatesIsTheHeaderAlone) {
  EXPECT_EQ(run(std::nullopt, "csv").out, kHeader);
  EXPECT_EQ(run(std::vector<client::UpdateReportItem>{}, "CSV").out, kHeader);
}

TEST(Export, JSONIsAnIndentedArrayOrNull) {
  auto first = item("apt", "a<b>&c");
  auto second = item("docker_image", "nginx");
  second.CVEList = std::vector<std::string>{"CVE-1"};
  // z is given first but comes out last, as std::map orders its keys.
  second.Metadata = std::map<std::string, json::Any>{{"z", "last"}, {"container_names", json::Any::array({"/web", "/db"})}};
  const std::string expected = R"([
  {
    "package_type": "apt",
    "package_name": "a\u003cb\u003e\u0026c",
    "package_description": "",
    "current_version": "",
    "available_version": "",
    "severity": "",
    "cve_list": null,
    "kb_id": "",
    "repository_source": "",
    "size_bytes": 0,
    "metadata": null
  },
  {
    "package_type": "docker_image",
    "package_name": "nginx",
    "package_description": "",
    "current_version": "",
    "available_version": "",
    "severity": "",
    "cve_list": [
      "CVE-1"
    ],
    "kb_id": "",
    "repository_source": "",
    "size_bytes": 0,
    "metadata": {
      "container_names": [
        "/web",
        "/db"
      ],
      "z": "last"
    }
  }
]
)";
  for (const char* format : {"json", "JSON", "Json"}) {
    auto e = run(std::vector{first, second}, format);
    EXPECT_TRUE(e.ok) << format << e.error;
    EXPECT_EQ(e.out, expected) << format;
  }
  EXPECT_EQ(run(std::nullopt, "json").out, "null\n");
  EXPECT_EQ(run(std::vector<client::UpdateReportItem>{}, "json").out, "[]\n");
}

TEST(Export, UnsupportedFormatNamesItAsGivenAndWritesNothing) {
  // " json" shows that the name is not trimmed, "" that no default format steps in, and "XML" that
  // the message keeps the caller's letter case.
  const char* cases[] = {"xml", "XML", " json", "", "yaml"};
  for (const char* format : cases) {
    auto e = run(std::vector{item("apt", "a")}, format);
    EXPECT_FALSE(e.ok) << format;
    EXPECT_EQ(e.error, std::string("unsupported export format: ") + format + " (supported: json, csv)");
    EXPECT_EQ(e.out, "") << format;
  }
}

TEST(Export, JSONWriteFailuresAreReturnedCSVOnesDropped) {
  // Opening /dev/full succeeds, but writes to it fail with ENOSPC. Output this short fits in the
  // stdio buffer, so the failure shows only on a flush, which has to happen before exportResults
  // returns.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const UpdateList updates = std::vector{item("apt", "a")};
  auto json = exportResults(full, updates, "json");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(), "write output: No space left on device");
  // Same stream and same update, yet the CSV export reports success.
  EXPECT_TRUE(exportResults(full, updates, "csv"));
  std::clearerr(full);
  std::fclose(full);
}

}  // namespace
}  // namespace ostvane::display
