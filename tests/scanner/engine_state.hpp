#pragma once
// A container engine for the scanner tests, on a unix socket: it lists the given containers and
// knows the given images.

#include <map>
#include <string>

#include "support/fake_http_server.hpp"

namespace ostvane::scanner {

using testing::CannedReply;
using testing::FakeHttpServer;
using testing::RecordedRequest;

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An engine that lists the given containers and knows the given images.
struct EngineState {
  std::string containers;                     // JSON array
  std::map<std::string, std::string> images;  // reference -> inspect JSON
  CannedReply answer(const RecordedRequest& request) const {
    if (request.target == "/_ping") return CannedReply(200, "OK").header("Api-Version", "1.47");
    if (request.target == "/v1.47/containers/json?all=1") return CannedReply(200, containers);
    const std::string prefix = "/v1.47/images/";
    if (request.target.starts_with(prefix) && request.target.ends_with("/json")) {
      std::string reference = request.target.substr(prefix.size(), request.target.size() - prefix.size() - 5);
      if (auto found = images.find(reference); found != images.end()) return CannedReply(200, found->second);
      return CannedReply(404, R"({"message":"No such image: )" + reference + R"("})");
    }
    return CannedReply(404, R"({"message":"page not found"})");
  }
};

inline std::string container(const std::string& id, const std::string& names, const std::string& image,
                      const std::string& state) {
  return R"({"Id":")" + id + R"(","Names":)" + names + R"(,"Image":")" + image + R"(","State":")" + state + R"("})";
}

inline std::string image(const std::string& id, const std::string& repoDigests, const std::string& arch = "amd64") {
  return R"({"Id":")" + id + R"(","Created":"2024-03-04T05:06:07.000000001Z","RepoDigests":)" + repoDigests +
         R"(,"Os":"linux","Architecture":")" + arch + R"("})";
}

}  // namespace ostvane::scanner
