// PCRE2 (8-bit, byte semantics) compiled once per pattern, with JIT when the platform has it.
// '$' matches only at the very end, as the patterns of this program are written to expect.
// The JIT step waits for a pattern's first match: JIT code is executable memory of its own, and
// most of the program's patterns run only during scans, never in the idle check-in loop.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "platform/regex.hpp"

namespace ostvane {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// Per-thread match state: the match data grows to the largest pattern seen, and a JIT stack
// larger than the 32 KiB default lets backtracking patterns run over long command outputs.
struct MatchState {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data;
  std::uint32_t pairs = 0;
  std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr)};
  std::unique_ptr<pcre2_match_context, ContextFree> context{pcre2_match_context_create(nullptr)};

  MatchState() {
    if (stack && context) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }

  pcre2_match_data* dataFor(std::uint32_t needed) {
    if (!data || pairs < needed) {
      data.reset(pcre2_match_data_create(needed, nullptr));
      pairs = needed;
    }
    return data.get();
  }
};

MatchState& matchState() {
  thread_local MatchState state;
  return state;
}

Error badPattern(std::string_view pattern, int code, PCRE2_SIZE offset) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return Error(fmt::format("regexp: Compile(`{}`): {} at offset {}", pattern, reinterpret_cast<const char*>(message),
                           offset));
}

// Patterns register while the program is set up, on one thread; constinit keeps the list's head
// valid for a pattern of any file, whatever the order in which their initialisers run.
constinit Pattern* gPatterns = nullptr;

}  // namespace

struct Regex::Impl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::uint32_t groups = 0;  // capturing groups, group 0 not counted
  std::once_flag jit;

  // Without JIT (unsupported platform, no executable memory) the interpreter runs the same match.
  const pcre2_code* forMatching() {
    std::call_once(jit, [this] { (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE); });
    return code.get();
  }
};

Result<Regex> Regex::compile(std::string_view pattern) {
  auto impl = std::make_unique<Impl>();
  int code = 0;
  PCRE2_SIZE offset = 0;
  impl->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr));
  if (!impl->code) return badPattern(pattern, code, offset);
  pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  return Regex(std::move(impl));
}

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Groups> Regex::find(std::string_view subject, std::size_t offset) const {
  if (offset > subject.size()) return std::nullopt;
  MatchState& state = matchState();
  pcre2_match_data* data = state.dataFor(impl_->groups + 1);
  // An empty view may carry no pointer at all; PCRE2 wants a real one.
  const char* bytes = subject.data() != nullptr ? subject.data() : "";
  const int rc = pcre2_match(impl_->forMatching(), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), offset,
                             0, data, state.context.get());
  // No match, and also a match that hit PCRE2's resource limits: neither yields groups.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Groups groups(impl_->groups + 1);
  for (std::uint32_t g = 0; g <= impl_->groups; ++g) {
    const PCRE2_SIZE start = ovector[2 * g];
    const PCRE2_SIZE end = ovector[2 * g + 1];
    if (static_cast<int>(g) < rc && start != PCRE2_UNSET) {
      groups[g] = std::string_view(bytes + start, end - start);
    }
  }
  return groups;
}

std::vector<Regex::Groups> Regex::findAll(std::string_view subject) const {
  if (subject.data() == nullptr) subject = std::string_view("", 0);  // offsets need a real pointer
  std::vector<Groups> all;
  std::size_t position = 0;
  std::optional<std::size_t> previousEnd;
  while (position <= subject.size()) {
    auto groups = find(subject, position);
    if (!groups) break;
    const auto start = static_cast<std::size_t>((*groups)[0]->data() - subject.data());
    const std::size_t end = start + (*groups)[0]->size();
    bool accept = true;
    if (end == position) {
      // An empty match: never right after the previous match, and the search moves one byte on.
      if (previousEnd && start == *previousEnd) accept = false;
      position += 1;
    } else {
      position = end;
    }
    previousEnd = end;
    if (accept) all.push_back(std::move(*groups));
  }
  return all;
}

Pattern::Pattern(std::string_view text) : text_(text), next_(gPatterns) { gPatterns = this; }

Pattern::~Pattern() {
  for (Pattern** link = &gPatterns; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}

const Result<Regex>& Pattern::compiled() const {
  std::call_once(compiling_, [this] { compiled_.emplace(Regex::compile(text_)); });
  return *compiled_;
}

std::optional<Regex::Groups> Pattern::find(std::string_view subject, std::size_t offset) const {
  const Result<Regex>& regex = compiled();
  if (!regex) return std::nullopt;
  return regex->find(subject, offset);
}

std::vector<Regex::Groups> Pattern::findAll(std::string_view subject) const {
  const Result<Regex>& regex = compiled();
  if (!regex) return {};
  return regex->findAll(subject);
}

Status Pattern::status() const {
  if (const Result<Regex>& regex = compiled(); !regex) return regex.error();
  return ok();
}

Status checkPatterns() {
  for (const Pattern* pattern = gPatterns; pattern != nullptr; pattern = pattern->next_) {
    if (Status status = pattern->status(); !status) return status;
  }
  return ok();
}

}  // namespace ostvane
