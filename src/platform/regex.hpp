#pragma once
// PCRE2 patterns, compiled once; the JIT code is made at a pattern's first match. White space
// in a pattern that must match exactly is written out as [\t\n\f\r ], since PCRE2's \s also
// matches the vertical tab.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ostvane {

class Regex {
 public:
  // Fails on an invalid pattern with "regexp: Compile(`<pattern>`): <reason> at offset N".
  static Result<Regex> compile(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Group 0 is the whole match; an unset group is std::nullopt. Views point into subject.
  using Groups = std::vector<std::optional<std::string_view>>;

  // First match at or after offset: the whole match, then each group (absent when it took no part).
  std::optional<Groups> find(std::string_view subject, std::size_t offset = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // Every non-overlapping match, in order.
  std::vector<Groups> findAll(std::string_view subject) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text of a group, empty when the group took no part in the match.
inline std::string_view groupText(const Regex::Groups& groups, std::size_t index) {
  return groups[index].value_or(std::string_view{});
}

// A pattern that is a constant of the program, declared at namespace scope. It is compiled at
// its first use, so that a program that never matches it (the check-in loop between scans)
// never touches the regular-expression library at all. One that does not compile matches
// nothing, so a library never ends the process over it; checkPatterns() names it, and the tests
// of every subsystem with patterns run it.
class Pattern {
 public:
  explicit Pattern(std::string_view text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  std::optional<Regex::Groups> find(std::string_view subject, std::size_t offset = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  std::vector<Regex::Groups> findAll(std::string_view subject) const;

  // The compilation's failure, if any.
  Status status() const;

 private:
  friend Status checkPatterns();
  const Result<Regex>& compiled() const;

  std::string text_;
  mutable std::once_flag compiling_;
  mutable std::optional<Result<Regex>> compiled_;
  Pattern* next_ = nullptr;  // the program's patterns, most recently declared first
};

// The failure of one of the program's patterns that does not compile, if any; compiles them all.
Status checkPatterns();

}  // namespace ostvane
