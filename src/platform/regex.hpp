#pragma once
// PCRE2 patterns, compiled once with JIT. Go's \s is [\t\n\f\r ]: write that class out where a
// pattern must match exactly as specified, since PCRE2's \s also matches the vertical tab.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ostvane {

class Regex {
 public:
  // Aborts on an invalid pattern: patterns are constants of the program.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Group 0 is the whole match; an unset group is std::nullopt. Views point into subject.
  using Groups = std::vector<std::optional<std::string_view>>;

  // First match at or after offset, like Go's FindStringSubmatch.
  std::optional<Groups> find(std::string_view subject, std::size_t offset = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // Every non-overlapping match, like Go's FindAllStringSubmatch(s, -1).
  std::vector<Groups> findAll(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostvane
