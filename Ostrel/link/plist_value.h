// Property lists as plain values, over libplist 2.2 (Debian 12). Nothing here uses Qt, so the
// fuzz target links it on its own.
//
// libplist 2.2 quirks this adapter absorbs:
//   - imports and exports return nothing: a null result is the only sign of failure;
//   - integers are PLIST_UINT nodes that hold signed 64-bit values;
//   - dates count seconds from 2001-01-01 UTC;
//   - there is no file read or write;
//   - its parsers recurse without a depth limit and expand shared binary references, so a hostile
//     file can overflow the stack or memory. Both forms are checked here before libplist sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::plist {

// A point in time as a list stores it.
struct Date {
  int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  int32_t usec = 0;
  bool operator==(const Date &) const = default;
};

class Value;
using Array = std::vector<Value>;
// Keys in the order the list holds them, so a list is written back as it was read.
using Dict = std::vector<std::pair<std::string, Value>>;
using Data = std::vector<uint8_t>;

class Value {
 public:
  enum class Type : uint8_t { Dict, Array, String, Integer, Bool, Real, Date, Data };

  Value() : v_(std::string()) {}
  Value(Dict d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char *s) : v_(std::string(s != nullptr ? s : "")) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(bool b) : v_(b) {}
  Value(double r) : v_(r) {}
  Value(Date d) : v_(d) {}
  Value(Data d) : v_(std::move(d)) {}

  static Value dict() { return Value(Dict{}); }
  static Value array() { return Value(Array{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is(Type t) const { return type() == t; }

  // The value when it has that type, else nullptr.
  const Dict *asDict() const { return std::get_if<Dict>(&v_); }
  Dict *asDict() { return std::get_if<Dict>(&v_); }
  const Array *asArray() const { return std::get_if<Array>(&v_); }
  Array *asArray() { return std::get_if<Array>(&v_); }
  const std::string *asString() const { return std::get_if<std::string>(&v_); }
  const int64_t *asInteger() const { return std::get_if<int64_t>(&v_); }
  const bool *asBool() const { return std::get_if<bool>(&v_); }
  const double *asReal() const { return std::get_if<double>(&v_); }
  const Date *asDate() const { return std::get_if<Date>(&v_); }
  const Data *asData() const { return std::get_if<Data>(&v_); }

  // Dictionary helpers; find gives nullptr when this is no dictionary or the key is absent.
  const Value *find(std::string_view key) const;
  // Replaces the key's value or appends the key; does nothing when this is no dictionary.
  void set(std::string_view key, Value value);

  bool operator==(const Value &other) const { return v_ == other.v_; }

 private:
  // Order matches Type.
  std::variant<Dict, Array, std::string, int64_t, bool, double, Date, Data> v_;
};

const char *TypeName(Value::Type t);

// Largest list the viewer reads; anything bigger is not one of its lists.
inline constexpr size_t kMaxFileBytes = 16u << 20;
// Deepest nesting accepted, and most nodes a binary list may expand to (shared references count
// once per use, as libplist copies them).
inline constexpr int kMaxDepth = 64;
inline constexpr size_t kMaxNodes = 1u << 20;

// Why a parse failed, for the log line.
struct ParseError {
  std::string what;
};

// Reads a whole list: "bplist00" at the start means the binary form, anything else is taken as
// XML. Size, nesting and (binary) structure are checked first. Nodes of kinds the viewer has no
// use for (UIDs) are dropped and counted in *skipped.
std::optional<Value> Parse(const uint8_t *data, size_t size, ParseError *error = nullptr, size_t *skipped = nullptr);

// XML plist 1.0 text of a value; nothing when libplist refuses it.
std::optional<std::string> ToXml(const Value &value);

// The checks Parse runs before libplist: true when libplist may be given these bytes.
bool CheckBinaryStructure(const uint8_t *data, size_t size, std::string *why);
bool CheckXmlNesting(const uint8_t *data, size_t size, std::string *why);

}  // namespace ostrel::plist
