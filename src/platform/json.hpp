#pragma once
// JSON with the rules of the server API and the agent's files.
//
// Reading: the first value of the body, the rest ignored; keys matched
// exactly, then without regard to ASCII letter case (the last matching key in document order
// wins); unknown keys ignored; null leaves a field alone; a wrong type fails the whole record,
// and so does 1.5 or 1e3 for an integer field; inside a map of any value every number is a
// double.
//
// Writing (a direct writer, no tree): compact for request bodies or two-space indented for files;
// <, >, & as \u003c, \u003e, \u0026; U+2028/U+2029 escaped; invalid UTF-8 as U+FFFD; a float64
// as its shortest round-trip text, plain when 1e-6 <= |x| < 1e21, otherwise 1e+21 / 1e-7.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_value.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"

namespace ostvane::json {

// A parsed document in document order (for the key matching rules).
using Document = Value;
// A value of a "map of any JSON value": objects sorted by key bytes, every number a double.
using Any = Value;
// An object of string to any JSON value; std::nullopt is an absent map (written as null).
using AnyMap = std::optional<std::map<std::string, Any>>;
using StringList = std::optional<std::vector<std::string>>;
using StringMap = std::optional<std::map<std::string, std::string>>;

// What one document may cost. No reply, configuration or cache file comes near either bound: real
// documents nest fewer than ten levels, and the largest (a cache of ten thousand updates) holds
// about 150,000 values. Within them every recursive walk over a document fits in a small stack,
// and a tree costs some tens of megabytes at most, whatever the text is made of.
inline constexpr std::size_t kMaxDepth = 256;         // nested arrays and objects
inline constexpr std::size_t kMaxValues = 1'000'000;  // values of every kind, containers included

// The first JSON value of the text. Errors name what was wrong ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value"); a document past a bound above fails
// with "JSON nested deeper than 256 levels" or "JSON document has more than 1000000 values",
// and one that needs more memory than there is fails too, as an error.
Result<Document> parseFirst(std::string_view text);

// Converts a parsed value for a map-of-any field: numbers to doubles, recursively (as deep as
// the parse allowed), objects sorted by key with the last of a repeated key kept. Out of memory,
// it throws std::bad_alloc; ObjectReader turns that into the field's error.
Any toAny(const Document& value);

// Reads the fields of one JSON object. The first failure is kept; later reads do nothing.
//   json::ObjectReader r(doc);
//   r.read("id", command.ID);
//   if (!r.ok()) return r.error();
class ObjectReader {
 public:
  // A value that is neither an object nor null fails with a wrong-type error.
  explicit ObjectReader(const Document& value);

  void read(std::string_view key, std::string& out);
  void read(std::string_view key, std::int64_t& out);
  void read(std::string_view key, int& out);
  void read(std::string_view key, std::uint64_t& out);
  void read(std::string_view key, double& out);
  void read(std::string_view key, bool& out);
  void read(std::string_view key, Uuid& out);
  void read(std::string_view key, Time& out);       // RFC 3339 text
  void readDuration(std::string_view key, Duration& out);  // integer nanoseconds
  void read(std::string_view key, StringList& out);
  void read(std::string_view key, StringMap& out);
  void read(std::string_view key, AnyMap& out);

  // A list of records under the key, the last matching one as find() takes it: absent or null
  // leaves out alone; anything but an array fails with the wrong-type error naming type; the
  // first element readElement refuses fails the read with that error, out left alone.
  template <class T>
  void readList(std::string_view key, std::string_view type, std::vector<T>& out,
                Status (*readElement)(const Document&, T&)) {
    readListInto<T>(key, type, out, readElement);
  }
  template <class T>
  void readList(std::string_view key, std::string_view type, std::optional<std::vector<T>>& out,
                Status (*readElement)(const Document&, T&)) {
    readListInto<T>(key, type, out, readElement);
  }

  // The raw value for the key (exact, then case-insensitive), nullptr when absent or null.
  const Document* find(std::string_view key) const;
  // Records a failure from a nested read.
  void fail(Error error);

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }
  Status status() const;

 private:
  // The object while no read has failed, else nullptr (later reads then do nothing).
  const Document* live() const { return error_ ? nullptr : object_; }
  void apply(Status done);
  // The first array of the key, after a wrong-type failure for anything else; nullptr otherwise.
  const Document* findArray(std::string_view key, std::string_view type);

  template <class T, class Out>
  void readListInto(std::string_view key, std::string_view type, Out& out,
                    Status (*readElement)(const Document&, T&)) {
    const Document* value = findArray(key, type);
    if (value == nullptr) return;
    std::vector<T> items;
    items.reserve(value->items().size());
    for (const Document& element : value->items()) {
      T item;
      if (Status status = readElement(element, item); !status) {
        fail(status.error());
        return;
      }
      items.push_back(std::move(item));
    }
    out = std::move(items);
  }

  const Document* object_ = nullptr;
  std::optional<Error> error_;
};

// A direct writer. Containers must be balanced; key() precedes every value inside an object.
class Writer {
 public:
  enum class Style { compact, indented };  // indented: two spaces, no trailing newline
  explicit Writer(Style style = Style::compact, std::size_t reserve = 256);

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& integer(std::int64_t value);
  Writer& unsignedInteger(std::uint64_t value);
  Writer& number(double value);  // NaN and ±Inf fail the document ("json: unsupported value: NaN")
  Writer& boolean(bool value);
  Writer& null();
  Writer& any(const Any& value);           // maps with sorted keys, numbers as float64
  Writer& list(const StringList& value);   // null when absent
  Writer& map(const StringMap& value);     // null when absent, keys in byte order
  Writer& map(const AnyMap& value);
  Writer& time(const Time& value);         // RFC 3339 with up to nine fraction digits
  Writer& uuid(const Uuid& value);

  // Keys "omitted when empty": the key and its value only when the value is not "", 0, or an
  // absent or empty list or map.
  Writer& omitEmpty(std::string_view name, const std::string& value);
  Writer& omitEmpty(std::string_view name, std::int64_t value);
  Writer& omitEmpty(std::string_view name, std::uint64_t value);
  Writer& omitEmpty(std::string_view name, double value);
  Writer& omitEmpty(std::string_view name, const StringList& value);
  Writer& omitEmpty(std::string_view name, const StringMap& value);
  Writer& omitEmpty(std::string_view name, const AnyMap& value);

  // The document, or the first failure.
  Result<std::string> finish();

 private:
  void beforeValue();
  void newline();
  Writer& open(char bracket);
  Writer& close(char bracket);
  std::string out_;
  Style style_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool afterKey_ = false;
  std::optional<Error> error_;
};

// Escapes one string the way the writer does (quotes included).
void appendQuoted(std::string& out, std::string_view value);
// The writer's float64 text.
std::string formatNumber(double value);

}  // namespace ostvane::json
