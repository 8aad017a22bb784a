// The Debian reboot check on a crowded host: 40 kernel images of two flavours with their module
// directories, the flag with a full package list. It runs once per system-information report.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "system/reboot.hpp"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// The tree under a fresh temporary directory, removed when the benchmark ends.
struct CrowdedHost {
  fs::path root = fs::temp_directory_path() / ("ostvane-reboot-bench-" + std::to_string(::getpid()));
  CrowdedHost() {
    writeFile(root / "var/lib/dpkg/status", "Package: dpkg\n\n");
    writeFile(root / "proc/sys/kernel/osrelease", "6.1.0-9-amd64\n");
    for (int abi = 1; abi <= 20; ++abi) {
      for (const char* flavour : {"amd64", "cloud-amd64"}) {
        const std::string release = "6.1.0-" + std::to_string(abi) + "-" + flavour;
        writeFile(root / "boot" / ("vmlinuz-" + release), "image");
        writeFile(root / "lib/modules" / release / "modules.dep", "");
      }
    }
    std::string packages;
    for (int i = 0; i < 200; ++i) packages += "libexample" + std::to_string(i) + "\n";
    writeFile(root / "var/run/reboot-required", "");
    writeFile(root / "var/run/reboot-required.pkgs", packages);
  }
  ~CrowdedHost() { fs::remove_all(root); }
};

void BM_DebianRebootCheck(benchmark::State& state) {
  const CrowdedHost host;
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::system::checkRebootStatus(host.root.string()));
}
BENCHMARK(BM_DebianRebootCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
