#pragma once
// What the registry tests run against besides the shared test registry (support/test_registry):
// a clock moved by hand, and a way to push blobs and manifests through the registry API.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/time.hpp"
#include "scanner/registry_auth.hpp"
#include "support/registry_pusher.hpp"
#include "support/test_registry.hpp"

namespace ostvane::scanner {

using testing::RegistryPusher;
using testing::TestRegistry;

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<Time> now = std::make_shared<Time>(Time::fromUnix(1'700'000'000, 0));
  Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(Duration d) { *now = now->add(d); }
};

}  // namespace ostvane::scanner
