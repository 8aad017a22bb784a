// The direct JSON writer against building and dumping an nlohmann tree for the same report of
// 10,000 updates, and reading that report back.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "platform/json.hpp"

namespace {

// Times two ways of producing one report and one way of reading it. writeReport streams the fields
// straight into a Writer and serves both the direct benchmark and, once before timing, the
// parser's input. The tree benchmark spells out the same fields by hand, so a change to
// writeReport has to be repeated there for the comparison to hold.
constexpr int kItems = 10000;

std::string itemName(int i) { return "package-" + std::to_string(i) + " <libs & tools>"; }

// Calls follow the nesting of the text: a key comes before its value, and each begin needs its
// matching end, innermost first.
void writeReport(ostvane::json::Writer& w) {
  w.beginObject().key("command_id").string("3f2c1a9e").key("updates").beginArray();
  for (int i = 0; i < kItems; ++i) {
    w.beginObject()
        .key("package_type").string("apt")
        .key("package_name").string(itemName(i))
        .key("current_version").string("1.2.3-1")
        .key("available_version").string("1.2.4-1")
        .key("severity").string("moderate")
        .key("cve_list").null()
        .key("size_bytes").integer(123456 + i)
        .key("metadata").beginObject().key("architecture").string("amd64").key("score").number(7.5).endObject()
        .endObject();
  }
  w.endArray().endObject();
}

void BM_DirectWriter(benchmark::State& state) {
  for (auto _ : state) {
    ostvane::json::Writer w(ostvane::json::Writer::Style::compact, 2 << 20);
    writeReport(w);
    benchmark::DoNotOptimize(w.finish());
  }
}
BENCHMARK(BM_DirectWriter);

void BM_NlohmannTree(benchmark::State& state) {
  for (auto _ : state) {
    // ordered_json keeps insertion order, so the keys come out in writeReport's order; the plain
    // json type would sort them.
    nlohmann::ordered_json updates = nlohmann::ordered_json::array();
    for (int i = 0; i < kItems; ++i) {
      updates.push_back({{"package_type", "apt"},
                         {"package_name", itemName(i)},
                         {"current_version", "1.2.3-1"},
                         {"available_version", "1.2.4-1"},
                         {"severity", "moderate"},
                         {"cve_list", nullptr},
                         {"size_bytes", 123456 + i},
                         {"metadata", {{"architecture", "amd64"}, {"score", 7.5}}}});
    }
    // Moving the array avoids a deep copy of 10,000 objects inside the timed loop.
    nlohmann::ordered_json report = {{"command_id", "3f2c1a9e"}, {"updates", std::move(updates)}};
    benchmark::DoNotOptimize(report.dump());
  }
}
BENCHMARK(BM_NlohmannTree);

void BM_ParseFirst(benchmark::State& state) {
  ostvane::json::Writer w;
  writeReport(w);
  // Copied out before the loop, so parsing alone is timed.
  const std::string text = *w.finish();
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::json::parseFirst(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseFirst);

}  // namespace

BENCHMARK_MAIN();
