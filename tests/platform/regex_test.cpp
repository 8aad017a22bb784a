#include "platform/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostvane {
namespace {

// Groups as texts, "<unset>" for a group that did not take part.
std::vector<std::string> texts(const Regex::Groups& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g ? std::string(*g) : "<unset>");
  return out;
}

// A pattern the test takes as valid; a failure to compile fails the test.
Regex compiled(std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  if (!regex) throw std::runtime_error(regex.error().message());
  return std::move(regex).value();
}

std::vector<std::vector<std::string>> allTexts(const Regex& re, std::string_view subject) {
  std::vector<std::vector<std::string>> out;
  for (const auto& groups : re.findAll(subject)) out.push_back(texts(groups));
  return out;
}

TEST(Regex, FindGivesGroupsOfTheFirstMatch) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::string> groups;  // empty: no match
  };
  const Case cases[] = {
      {R"((\S+)/(\S+)\s+(\S+))", "nginx/stable 1.24.0 amd64", {"nginx/stable 1.24.0", "nginx", "stable", "1.24.0"}},
      {R"(^(\d+)\.(\d+))", "12.345 and 6.7", {"12.345", "12", "345"}},
      {R"(\d+)", "no digits", {}},
      {R"(a(x)?b)", "ab", {"ab", "<unset>"}},
      {R"((a)|(b))", "b", {"b", "<unset>", "b"}},
      {R"(\[upgradable from: ([^\]]+)\])", "pkg [upgradable from: 1.0-1]", {"[upgradable from: 1.0-1]", "1.0-1"}},
      // the dot stops at a newline unless (?s) is given
      {R"(start(.*)end)", "start\nend", {}},
      {R"((?s)start(.*)end)", "start\nend", {"start\nend", "\n"}},
      // lazy repetition takes the shortest
      {R"(<(.+?)>)", "<a><b>", {"<a>", "a"}},
      {R"(<(.+)>)", "<a><b>", {"<a><b>", "a><b"}},
      // \z is the very end; $ does not match before a final newline
      {R"(done\z)", "done\n", {}},
      {R"(done$)", "done\n", {}},
      {R"(done$)", "done", {"done"}},
      {R"((?m)^b$)", "a\nb\nc", {"b"}},
      // named classes, and white space written out as the patterns do
      {R"([[:alpha:]]+([[:digit:]]+))", "--abc123--", {"abc123", "123"}},
      {R"(a[\t\n\f\r ]b)", "a\vb a b", {"a b"}},
      // bytes, not characters: a multi-byte letter is two bytes for the dot
      {R"(^caf(..)$)", "caf\xC3\xA9", {"caf\xC3\xA9", "\xC3\xA9"}},
      {R"(x*)", "", {""}},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    auto groups = re.find(c.subject);
    if (c.groups.empty()) {
      EXPECT_FALSE(groups.has_value()) << c.pattern << " on " << c.subject;
      EXPECT_FALSE(re.matches(c.subject));
    } else {
      ASSERT_TRUE(groups.has_value()) << c.pattern << " on " << c.subject;
      EXPECT_EQ(texts(*groups), c.groups) << c.pattern;
      EXPECT_TRUE(re.matches(c.subject));
    }
  }
}

TEST(Regex, GroupsPointIntoTheSubject) {
  const std::string subject = "key=value";
  Regex re = compiled(R"((\w+)=(\w+))");
  auto groups = re.find(subject);
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)[2]->data(), subject.data() + 4);
}

TEST(Regex, FindFromAnOffsetSeesTheTextBefore) {
  Regex re = compiled(R"(\bword)");
  EXPECT_FALSE(re.find("swordword", 1).has_value());
  Regex digits = compiled(R"(\d+)");
  auto groups = digits.find("12 34", 2);
  ASSERT_TRUE(groups);
  EXPECT_EQ(*(*groups)[0], "34");
  EXPECT_FALSE(digits.find("12", 3).has_value());
}

TEST(Regex, FindAllGivesEveryNonOverlappingMatch) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::vector<std::string>> matches;
  };
  const Case cases[] = {
      {R"((\w+)-(\d))", "a-1 b-2 c-x d-4", {{"a-1", "a", "1"}, {"b-2", "b", "2"}, {"d-4", "d", "4"}}},
      {R"(aa)", "aaaaa", {{"aa"}, {"aa"}}},
      {R"(x)", "abc", {}},
      // empty matches: one per position, none right after a non-empty match
      {R"(a*)", "baaab", {{""}, {"aaa"}, {""}}},
      {R"(x*)", "ab", {{""}, {""}, {""}}},
      {R"(\d*)", "", {{""}}},
      {R"((?s)BEGIN(.*?)END)", "BEGIN 1\nEND BEGIN 2 END", {{"BEGIN 1\nEND", " 1\n"}, {"BEGIN 2 END", " 2 "}}},
  };
  for (const auto& c : cases) {
    Regex re = compiled(c.pattern);
    EXPECT_EQ(allTexts(re, c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, EmptyViewWithoutPointer) {
  Regex re = compiled(R"(^$)");
  EXPECT_TRUE(re.matches(std::string_view()));
  EXPECT_EQ(re.findAll(std::string_view()).size(), 1U);
}

TEST(Regex, MovedPatternStillMatches) {
  Regex first = compiled(R"((\d+))");
  Regex second = std::move(first);
  ASSERT_TRUE(second.matches("x42"));
  Regex third = compiled(R"(z)");
  third = std::move(second);
  EXPECT_EQ(*(*third.find("x42"))[1], "42");
}

TEST(Regex, LongSubjectDoesNotExhaustTheStack) {
  // A backtracking group repeated over a large output, as the scanners' patterns meet it.
  const std::string subject = std::string(200000, 'a') + "!";
  Regex re = compiled(R"((?s)^(?:(a)|b)*!)");
  EXPECT_TRUE(re.matches(subject));
}

TEST(Regex, FirstMatchesOnSeveralThreadsAtOnceAgree) {
  // The first match of a pattern prepares it for matching; threads that meet it together must
  // neither race on that step nor see a half-prepared pattern.
  Regex re = compiled(R"(^(\w+)-([0-9.]+)$)");
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    threads.emplace_back([&re, &out] {
      if (auto groups = re.find("curl-8.5.0")) out = texts(*groups);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : seen) EXPECT_EQ(out, (std::vector<std::string>{"curl-8.5.0", "curl", "8.5.0"}));
}

TEST(Regex, InvalidPatternFailsWithItsTextAndPlace) {
  auto regex = Regex::compile("(unclosed");
  ASSERT_FALSE(regex);
  EXPECT_EQ(regex.error().message(), "regexp: Compile(`(unclosed`): missing closing parenthesis at offset 9");
}

// The program's patterns: one that does not compile matches nothing and is named by
// checkPatterns(); gone, it is no longer named.
TEST(Pattern, ProgramPatternsThatDoNotCompileAreNamed) {
  const Pattern good(R"((\d+)-(\d+))");
  EXPECT_TRUE(checkPatterns());
  EXPECT_EQ(*(*good.find("a 12-34"))[2], "34");
  EXPECT_EQ(good.findAll("1-2 3-4").size(), 2U);
  {
    const Pattern bad("a[");
    EXPECT_FALSE(bad.matches("a["));
    EXPECT_TRUE(bad.findAll("a[").empty());
    Status checked = checkPatterns();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "regexp: Compile(`a[`): missing terminating ] for character class at offset 2");
  }
  EXPECT_TRUE(checkPatterns());
  EXPECT_TRUE(good.matches("5-6"));
}

}  // namespace
}  // namespace ostvane
