#pragma once
// Sets or unsets one environment variable for the life of the object, then restores it.

#include <optional>
#include <string>

namespace ostvane::testing {

class ScopedEnv {
 public:
  // value std::nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace ostvane::testing
