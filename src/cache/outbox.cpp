/*
 * Stores reports as files whose names carry their order, and gives them back oldest first. keep
 * writes a report under the next sequence number and then applies the limits; waiting lists the
 * names, read opens one, and remove deletes it once it is dealt with. No index is held in memory:
 * each listing comes anew from the directory, and parseName decides which names belong to the
 * outbox. Between calls an Outbox remembers only its directory, its limits and the foreign names
 * already logged.
 */
#include "cache/outbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/os_error.hpp"

namespace ostvane::cache {
namespace {

// Twenty digits hold the largest 64-bit number, 18446744073709551615. keep pads to the same width
// in its format string, so the two must change together.
constexpr std::size_t kSequenceDigits = 20;
constexpr std::string_view kSuffix = ".json";
// No single report is larger than the largest body the agent would send.
constexpr std::size_t kMaxReportBytes = std::size_t{64} << 20;

struct ParsedName {
  std::uint64_t sequence;
  client::ReportKind kind;
};

// "<20 digits>-<endpoint>.json", or nothing for any other name.
std::optional<ParsedName> parseName(std::string_view name) {
  // The length is tested first, so that the index of the dash is in range and at least one
  // character is left for the endpoint: 20 + 1 + 5 is 26, so the shortest name has 27.
  if (name.size() <= kSequenceDigits + 1 + kSuffix.size() || name[kSequenceDigits] != '-' ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < kSequenceDigits; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a last digit 5 just fits, while 6 lowers the bound to
    // 1844674407370955160 and the name is refused.
    if (sequence > (UINT64_MAX - digit) / 10) return std::nullopt;
    sequence = sequence * 10 + digit;
  }
  const std::string_view endpoint =
      name.substr(kSequenceDigits + 1, name.size() - kSequenceDigits - 1 - kSuffix.size());
  auto kind = client::reportKindOf(endpoint);
  // A well-formed name with an unknown endpoint is not a report, so list treats it as foreign.
  if (!kind) return std::nullopt;
  return ParsedName{sequence, *kind};
}

struct Listing {
  std::vector<std::string> own;      // in sequence order
  std::vector<std::string> foreign;  // none of the outbox's, of a save's temporaries or of those set aside
  bool temporaries = false;          // some name starts with a dot, as a save's temporary does
};

Listing list(const std::string& dir) {
  Listing listing;
  std::vector<std::pair<std::uint64_t, std::string>> own;
  for (std::string& name : files::listNames(dir)) {
    // The order of the tests sorts each name into one group. Names ending in ".bad" fall through
    // all of them, so reports set aside by read are neither offered again nor logged as foreign.
    if (auto parsed = parseName(name)) {
      own.emplace_back(parsed->sequence, std::move(name));
    } else if (name.starts_with('.')) {
      listing.temporaries = true;
    } else if (!name.ends_with(".bad")) {
      listing.foreign.push_back(std::move(name));
    }
  }
  // The directory gives names in no fixed order; the pairs sort by sequence first, then by name
  // when two share a number.
  std::sort(own.begin(), own.end());
  listing.own.reserve(own.size());
  for (auto& [sequence, name] : own) listing.own.push_back(std::move(name));
  return listing;
}

}  // namespace

std::string GetOutboxDir(const std::string& cacheDir) {
  if (!cacheDir.empty() && cacheDir.back() == '/') return cacheDir + "outbox";
  return cacheDir + "/outbox";
}

Outbox::Outbox(std::string dir, OutboxLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::string Outbox::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

Result<Kept> Outbox::keep(client::ReportKind kind, std::string_view body) {
  if (auto made = files::makeDirs(dir_, 0700); !made) return wrap("failed to create the outbox", made.error());
  // The directory may predate this agent's mode; its owner stays as created beside the cache.
  if (::chmod(dir_.c_str(), 0700) != 0) return os::pathError("chmod", dir_, errno);
  const std::vector<std::string> names = list(dir_).own;
  std::uint64_t sequence = 1;
  // Continues from the highest number still present: with 7 and 9 waiting, the new report gets 10,
  // and an emptied outbox starts at 1 again. The name parses here because list put it among the
  // outbox's own.
  if (!names.empty()) sequence = parseName(names.back())->sequence + 1;
  const std::string name = fmt::format("{:020}-{}{}", sequence, client::reportEndpoint(kind), kSuffix);
  if (auto written = files::replaceFile(path(name), body); !written) {
    return wrap("failed to write to the outbox", written.error());
  }
  const std::vector<std::string> left = enforceLimits();
  // Counted after the limits were applied, so dropped reports are left out: with three names left
  // and the new one last, older is 2.
  return Kept{name, static_cast<std::size_t>(std::ranges::find(left, name) - left.begin())};
}

std::vector<std::string> Outbox::enforceLimits() {
  std::vector<std::string> names = list(dir_).own;
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    struct stat info {};
    // A file whose size cannot be read adds 0 bytes but still counts as a report.
    const std::uint64_t size = ::stat(path(name).c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    sizes.push_back(size);
    total += size;
  }
  // The newest report always stays: dropping what was just kept would keep nothing.
  std::size_t dropped = 0;
  // Drops from the oldest end until both limits hold: 1001 small reports under a limit of 1000
  // lose one. Writing the condition as dropped + 1 also keeps an empty list from wrapping below
  // zero.
  for (; dropped + 1 < names.size(); ++dropped) {
    if (names.size() - dropped <= limits_.maxReports && total <= limits_.maxBytes) break;
    log::printf("Warning: outbox full (%d reports, %d bytes at most): dropped the oldest report %s (%d bytes)",
                limits_.maxReports, limits_.maxBytes, names[dropped], sizes[dropped]);
    ::unlink(path(names[dropped]).c_str());
    total -= sizes[dropped];
  }
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(dropped));
  return names;
}

std::vector<std::string> Outbox::waiting() {
  Listing listing = list(dir_);
  // Most deliveries find no temporary, and then read the directory once.
  if (listing.temporaries) {
    // The filter limits the cleaning to temporaries whose target is a report's name.
    files::removeStaleTemporaries(dir_, [](std::string_view target) { return parseName(target).has_value(); });
  }
  for (const std::string& name : listing.foreign) {
    // insert reports true only for a name not yet in the set, so repeated calls on the same Outbox
    // do not log it again.
    if (foreignLogged_.insert(name).second) {
      log::printf("Outbox: ignoring %s: not a report kept by this agent", path(name));
    }
  }
  return std::move(listing.own);
}

Result<KeptReport> Outbox::read(const std::string& name) {
  auto parsed = parseName(name);
  // Checked before the file is touched, because a failure further down renames it.
  if (!parsed) return fail("outbox: " + name + " is not a report's name");
  const std::string file = path(name);
  auto body = files::readFile(file, kMaxReportBytes);
  std::optional<Error> problem;
  if (!body) {
    problem = body.error();
  } else if (auto doc = json::parseFirst(*body); !doc) {
    problem = doc.error();
  }
  // The parsed document only proves that the body is JSON; the bytes returned are the file's own.
  if (!problem) return KeptReport{name, parsed->kind, std::move(*body)};
  const std::string aside = file + ".bad";
  // The new suffix makes parseName refuse the name, so one broken report does not come up at each
  // delivery. If the rename fails, the report keeps its name and waiting lists it again.
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    const Error renamed = os::pathError("rename", file, errno);
    log::printf("Outbox: unreadable report %s (%s), and setting it aside failed: %s", file, problem->message(),
                renamed.message());
    return wrap("unreadable outbox report", *problem);
  }
  log::printf("Outbox: unreadable report set aside as %s: %s", aside, problem->message());
  return wrap("unreadable outbox report set aside", *problem);
}

Status Outbox::remove(const std::string& name) {
  const std::string file = path(name);
  // A file already gone counts as removed, so a repeated call succeeds.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return os::pathError("remove", file, errno);
  return ok();
}

// Works without an Outbox and changes nothing: stale temporaries stay and foreign names are not
// logged.
std::size_t countWaiting(const std::string& dir) { return list(dir).own.size(); }

}  // namespace ostvane::cache
