/*
 * The constructor saves the variable's current value before changing it and the destructor puts
 * that value back, so objects that overlap on one name must end in reverse order.
 */
#include "support/scoped_env.hpp"

#include <stdlib.h>

namespace ostvane::testing {
namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) previous_ = old;
  apply(name_, value);
}

ScopedEnv::~ScopedEnv() { apply(name_, previous_); }

}  // namespace ostvane::testing
