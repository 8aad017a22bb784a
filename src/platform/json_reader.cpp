// Reading the fields of one JSON object with the matching rules of the server's replies and the
// agent's files: every key equal to the field's name without regard to ASCII letter case is
// applied in document order, so the last one wins; null leaves a plain field alone and empties
// a list or map; a value of the wrong type fails the record (the first failure is kept).

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/text.hpp"

namespace ostvane::json {
namespace {

std::string_view kindOf(const Document& value) {
  switch (value.kind()) {
    case Document::Kind::object: return "object";
    case Document::Kind::array: return "array";
    case Document::Kind::string: return "string";
    case Document::Kind::boolean: return "bool";
    case Document::Kind::integer:
    case Document::Kind::unsignedInteger:
    case Document::Kind::floating: return "number";
    default: return "null";
  }
}

Error typeError(const Document& value, std::string_view key, std::string_view type) {
  return Error("json: cannot unmarshal " + std::string(kindOf(value)) + " into field \"" +
               std::string(key) + "\" of type " + std::string(type));
}

// An integer in [low, high]; fractions, exponents and out-of-range values refused.
template <class Int>
std::optional<Int> integerOf(const Document& value) {
  if (value.kind() == Document::Kind::unsignedInteger) {
    const auto v = value.asUint64();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  if (value.kind() == Document::Kind::integer) {
    const auto v = value.asInt64();
    if constexpr (std::numeric_limits<Int>::is_signed) {
      if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return std::nullopt;
      return static_cast<Int>(v);
    } else {
      if (v < 0) return std::nullopt;
      return static_cast<Int>(v);
    }
  }
  return std::nullopt;
}

// Calls apply(value) for every key matching the name, in document order, until one fails.
template <class Apply>
Status eachMatch(const Document* object, std::string_view key, Apply apply) {
  if (object == nullptr) return ok();
  for (const auto& [name, value] : object->members()) {
    if (!text::equalFold(name, key)) continue;
    if (Status done = apply(value); !done) return done;
  }
  return ok();
}

// A plain field: null leaves it alone; convert gives the value or nothing for a wrong type.
template <class T, class Convert>
Status readPlain(const Document* object, std::string_view key, T& out,
                               std::string_view type, Convert convert) {
  return eachMatch(object, key, [&](const Document& value) -> Status {
    if (value.isNull()) return ok();
    std::optional<T> converted = convert(value);
    if (!converted) return typeError(value, key, type);
    out = std::move(*converted);
    return ok();
  });
}

// A field read from a string through a parser that may refuse it.
template <class T, class Parse>
Status readParsed(const Document* object, std::string_view key, T& out, std::string_view type,
                                Parse parse) {
  return eachMatch(object, key, [&](const Document& value) -> Status {
    if (value.isNull()) return ok();
    if (!value.isString()) return typeError(value, key, type);
    auto parsed = parse(value.asString());
    if (!parsed) return parsed.error();
    out = *parsed;
    return ok();
  });
}

}  // namespace

ObjectReader::ObjectReader(const Document& value) {
  if (value.isObject()) {
    object_ = &value;
  } else if (!value.isNull()) {
    error_ = Error("json: cannot unmarshal " + std::string(kindOf(value)) + " into value of type object");
  }
}

const Document* ObjectReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const Document* found = nullptr;
  for (const auto& [name, value] : object_->members()) {
    if (text::equalFold(name, key)) found = &value;
  }
  return found != nullptr && found->isNull() ? nullptr : found;
}

const Document* ObjectReader::findArray(std::string_view key, std::string_view type) {
  if (!ok()) return nullptr;
  const Document* value = find(key);
  if (value == nullptr) return nullptr;
  if (!value->isArray()) {
    fail(typeError(*value, key, type));
    return nullptr;
  }
  return value;
}

void ObjectReader::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

void ObjectReader::apply(Status done) {
  if (!done) fail(done.error());
}

Status ObjectReader::status() const {
  if (error_) return *error_;
  return ostvane::ok();
}

void ObjectReader::read(std::string_view key, std::string& out) {
  apply(readPlain(live(), key, out, "string", [](const Document& v) -> std::optional<std::string> {
    if (!v.isString()) return std::nullopt;
    return v.asString();
  }));
}

void ObjectReader::read(std::string_view key, std::int64_t& out) {
  apply(readPlain(live(), key, out, "int64", integerOf<std::int64_t>));
}

void ObjectReader::read(std::string_view key, int& out) {
  apply(readPlain(live(), key, out, "int", integerOf<int>));
}

void ObjectReader::read(std::string_view key, std::uint64_t& out) {
  apply(readPlain(live(), key, out, "uint64", integerOf<std::uint64_t>));
}

void ObjectReader::readDuration(std::string_view key, Duration& out) {
  apply(readPlain(live(), key, out, "time.Duration", integerOf<Duration>));
}

void ObjectReader::read(std::string_view key, double& out) {
  apply(readPlain(live(), key, out, "float64", [](const Document& v) -> std::optional<double> {
    if (!v.isNumber()) return std::nullopt;
    return v.asDouble();
  }));
}

void ObjectReader::read(std::string_view key, bool& out) {
  apply(readPlain(live(), key, out, "bool", [](const Document& v) -> std::optional<bool> {
    if (!v.isBool()) return std::nullopt;
    return v.asBool();
  }));
}

// A UUID or a time: a string, and one that its parser accepts (its own error otherwise).
void ObjectReader::read(std::string_view key, Uuid& out) {
  apply(readParsed(live(), key, out, "uuid.UUID", Uuid::parse));
}

void ObjectReader::read(std::string_view key, Time& out) {
  apply(readParsed(live(), key, out, "time.Time", Time::parseRFC3339));
}

// Lists and maps: null empties them; a null element or map value reads as "".
void ObjectReader::read(std::string_view key, StringList& out) {
  apply(eachMatch(live(), key, [&](const Document& value) -> Status {
    if (value.isNull()) {
      out.reset();
      return ostvane::ok();
    }
    if (!value.isArray()) return typeError(value, key, "[]string");
    std::vector<std::string> items;
    items.reserve(value.items().size());
    for (const Document& item : value.items()) {
      if (!item.isString() && !item.isNull()) return typeError(item, key, "string");
      items.push_back(item.isNull() ? std::string() : item.asString());
    }
    out = std::move(items);
    return ostvane::ok();
  }));
}

void ObjectReader::read(std::string_view key, StringMap& out) {
  apply(eachMatch(live(), key, [&](const Document& value) -> Status {
    if (value.isNull()) {
      out.reset();
      return ostvane::ok();
    }
    if (!value.isObject()) return typeError(value, key, "map[string]string");
    std::map<std::string, std::string> entries;
    for (const auto& [name, item] : value.members()) {
      if (!item.isString() && !item.isNull()) return typeError(item, key, "string");
      entries[name] = item.isNull() ? std::string() : item.asString();
    }
    out = std::move(entries);
    return ostvane::ok();
  }));
}

void ObjectReader::read(std::string_view key, AnyMap& out) {
  apply(eachMatch(live(), key, [&](const Document& value) -> Status {
    if (value.isNull()) {
      out.reset();
      return ostvane::ok();
    }
    if (!value.isObject()) return typeError(value, key, "map[string]interface {}");
    std::map<std::string, Any> entries;
    try {
      for (const auto& [name, item] : value.members()) entries[name] = toAny(item);
    } catch (const std::bad_alloc&) {
      return Error("not enough memory to read the field \"" + std::string(key) + "\"");
    }
    out = std::move(entries);
    return ostvane::ok();
  }));
}

}  // namespace ostvane::json
