// The primary IP address: the host's own list first, then the kernel's route choice.
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/info.hpp"
#include "system/listings.hpp"

namespace ostvane::system {
namespace {

// A public resolver's address: "ip route get" only asks the kernel which source address a
// packet to it would leave from; nothing is sent.
constexpr const char* kRouteProbeAddress = "8.8.8.8";

}  // namespace

std::optional<std::string> firstAddress(std::string_view output) {
  const auto words = text::fields(output);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

std::optional<std::string> routeSource(std::string_view output) {
  for (std::string_view line : text::split(output, "\n")) {
    if (line.find("src") == std::string_view::npos) continue;
    const auto words = text::fields(line);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "src") return std::string(words[i + 1]);
    }
  }
  return std::nullopt;
}

std::int64_t countProcesses(std::string_view output) {
  return static_cast<std::int64_t>(text::split(output, "\n").size()) - 1;
}

std::string getIPAddress(std::chrono::seconds limit) {
  if (auto output = process::output({"hostname", "-I"}, limit)) {
    if (auto address = firstAddress(*output)) return *std::move(address);
  }
  if (auto output = process::output({"ip", "route", "get", kRouteProbeAddress}, limit)) {
    if (auto address = routeSource(*output)) return *std::move(address);
  }
  return "127.0.0.1";
}

}  // namespace ostvane::system
