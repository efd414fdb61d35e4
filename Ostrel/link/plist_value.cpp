/*
 * Converts between libplist's node trees and the viewer's Value in both directions, and guards
 * libplist from input it cannot take. Parse caps the size, picks the binary or XML form by its
 * header and runs the matching structural check before libplist builds a tree. FromNode copies
 * that tree into Values before it is freed. ToXml goes the other way through ToNode. Nodes of
 * kinds Value cannot hold are dropped and counted instead of failing the whole list.
 */
#include "plist_value.h"

#include <plist/plist.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel::plist {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch libplist's dates count from.
constexpr int64_t kMacEpochOffset = 978307200;

// Lets Owned free a whole libplist tree, children included, when it leaves scope.
struct PlistDeleter {
  void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using Owned = std::unique_ptr<void, PlistDeleter>;

// Texts libplist hands out are malloc'ed copies.
struct MallocDeleter {
  void operator()(char *p) const { free(p); }
};
using OwnedText = std::unique_ptr<char, MallocDeleter>;

std::optional<Value> FromNode(plist_t node, size_t *skipped, int depth);

std::optional<Value> FromNode(plist_t node, size_t *skipped, int depth) {
  // A node deeper than kMaxDepth converts to nothing, which its parent counts as skipped rather
  // than failing.
  if (node == nullptr || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (it == nullptr) return Value(std::move(d));
      for (;;) {
        char *raw_key = nullptr;
        plist_t child = nullptr;
        // A null child ends the iteration; the key is wrapped first so it is freed on that path
        // too.
        plist_dict_next_item(node, it, &raw_key, &child);
        OwnedText key(raw_key);
        if (child == nullptr) break;
        std::optional<Value> v = FromNode(child, skipped, depth + 1);
        // Keys keep libplist's order, and a repeated key is stored twice, not merged.
        if (!v || key == nullptr) {
          if (skipped != nullptr) ++*skipped;
          continue;
        }
        d.emplace_back(key.get(), std::move(*v));
      }
      free(it);
      return Value(std::move(d));
    }
    case PLIST_ARRAY: {
      Array a;
      const uint32_t n = plist_array_get_size(node);
      // Reserves the full count even though skipped items make the result shorter.
      a.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        std::optional<Value> v = FromNode(plist_array_get_item(node, i), skipped, depth + 1);
        if (!v) {
          if (skipped != nullptr) ++*skipped;
          continue;
        }
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case PLIST_STRING: {
      // Not plist_get_string_val: 2.2 asserts (and so aborts) on a string with a NUL inside.
      uint64_t len = 0;
      const char *text = plist_get_string_ptr(node, &len);
      // strnlen stops at the first NUL, so a string "ab\0cd" becomes "ab".
      return Value(text != nullptr ? std::string(text, strnlen(text, len)) : std::string());
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // A stored value above INT64_MAX comes back negative; ToNode casts it back, so the bits
      // survive a round trip.
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_REAL: {
      double r = 0;
      plist_get_real_val(node, &r);
      return Value(r);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist's second 0 becomes Unix second 978307200; usec is kept as given.
      return Value(Date{static_cast<int64_t>(sec) + kMacEpochOffset, usec});
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const auto *p = reinterpret_cast<const uint8_t *>(plist_get_data_ptr(node, &len));
      return Value(p != nullptr ? Data(p, p + len) : Data());
    }
    default:
      // UIDs, bare keys: not part of any list the viewer keeps.
      return std::nullopt;
  }
}

// Returns nullptr on any failure; a container then frees what it built so far, so no partial tree
// is left behind.
plist_t ToNode(const Value &v, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (v.type()) {
    case Value::Type::Dict: {
      plist_t d = plist_new_dict();
      for (const auto &[key, child] : *v.asDict()) {
        plist_t c = ToNode(child, depth + 1);
        if (c == nullptr) {
          plist_free(d);
          return nullptr;
        }
        // The container takes ownership of c, which is why freeing d also frees the children
        // already added.
        plist_dict_set_item(d, key.c_str(), c);
      }
      return d;
    }
    case Value::Type::Array: {
      plist_t a = plist_new_array();
      for (const Value &child : *v.asArray()) {
        plist_t c = ToNode(child, depth + 1);
        if (c == nullptr) {
          plist_free(a);
          return nullptr;
        }
        plist_array_append_item(a, c);
      }
      return a;
    }
    case Value::Type::String:
      // c_str ends at the first NUL, so text after one is not written.
      return plist_new_string(v.asString()->c_str());
    case Value::Type::Integer:
      // 2.2 keeps integers in its unsigned node and writes them back signed.
      return plist_new_uint(static_cast<uint64_t>(*v.asInteger()));
    case Value::Type::Bool:
      return plist_new_bool(*v.asBool() ? 1 : 0);
    case Value::Type::Real:
      return plist_new_real(*v.asReal());
    case Value::Type::Date: {
      const int64_t sec = v.asDate()->seconds - kMacEpochOffset;
      // Only Unix seconds from 978307200 − 2147483648 to 978307200 + 2147483647 fit libplist's
      // 32-bit field; any other date fails the whole conversion.
      if (sec < INT32_MIN || sec > INT32_MAX) return nullptr;
      return plist_new_date(static_cast<int32_t>(sec), v.asDate()->usec);
    }
    case Value::Type::Data: {
      const Data &d = *v.asData();
      return plist_new_data(reinterpret_cast<const char *>(d.data()), d.size());
    }
  }
  return nullptr;
}

// Big-endian, at most 8 bytes: {0x01, 0x02} with n 2 gives 258.
uint64_t ReadBE(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void SetWhy(std::string *why, const char *text) {
  if (why != nullptr) *why = text;
}

// "?" and "!" are not among these, so "<?xml" and "<!--" read as empty tag names.
bool IsNameChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

}  // namespace

// Linear scan in stored order; with a repeated key the first entry wins. Null for a non-dictionary
// or an absent key.
const Value *Value::find(std::string_view key) const {
  const Dict *d = asDict();
  if (d == nullptr) return nullptr;
  for (const auto &[k, v] : *d)
    if (k == key) return &v;
  return nullptr;
}

// Replaces the first entry with this key, else appends at the end; on a non-dictionary it does
// nothing.
void Value::set(std::string_view key, Value value) {
  Dict *d = asDict();
  if (d == nullptr) return;
  for (auto &[k, v] : *d) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  d->emplace_back(std::string(key), std::move(value));
}

const char *TypeName(Value::Type t) {
  switch (t) {
    case Value::Type::Dict:
      return "dict";
    case Value::Type::Array:
      return "array";
    case Value::Type::String:
      return "string";
    case Value::Type::Integer:
      return "integer";
    case Value::Type::Bool:
      return "bool";
    case Value::Type::Real:
      return "real";
    case Value::Type::Date:
      return "date";
    case Value::Type::Data:
      return "data";
  }
  return "?";
}

// The binary form, as far as libplist reads it:
//
//   "bplist00" | objects ... | offset table | trailer (32 bytes)
//   trailer: 6 unused, offset size (1-8), reference size (1-8), object count (8, BE),
//            top object (8, BE), offset table position (8, BE)
//   object:  marker byte, high nibble the kind, low nibble a count or size (0xF: an integer object
//            with the real count follows); containers hold `count` references (dicts twice that)
//
// Every object must lie between the header and the offset table, every reference must name an
// object, and the graph from the top object must be free of cycles, no deeper than kMaxDepth and
// expand to at most kMaxNodes nodes.
bool CheckBinaryStructure(const uint8_t *data, size_t size, std::string *why) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  // The 41-byte minimum is header, trailer and at least one object byte.
  if (data == nullptr || size < kHeader + kTrailer + 1 || memcmp(data, "bplist00", 8) != 0) {
    SetWhy(why, "binary list too short or without its header");
    return false;
  }
  const uint8_t *t = data + size - kTrailer;
  const size_t off_size = t[6], ref_size = t[7];
  const uint64_t count = ReadBE(t + 8, 8), top = ReadBE(t + 16, 8), table = ReadBE(t + 24, 8);
  if (off_size < 1 || off_size > 8 || ref_size < 1 || ref_size > 8) {
    SetWhy(why, "binary list with a bad offset or reference size");
    return false;
  }
  const size_t table_end = size - kTrailer;
  // count > size keeps the vectors below no larger than the file; the last test makes the table
  // fit: with off_size 2 and count 3, at least 6 bytes must lie between the table and the trailer.
  if (count == 0 || count > size || top >= count || table < kHeader || table > table_end ||
      count > (table_end - table) / off_size) {
    SetWhy(why, "binary list with a bad object count or offset table");
    return false;
  }
  const size_t n = static_cast<size_t>(count);
  const size_t objects_end = static_cast<size_t>(table);
  std::vector<size_t> offsets(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t off = ReadBE(data + table + i * off_size, off_size);
    // Every object must start within [8, table).
    if (off < kHeader || off >= objects_end) {
      SetWhy(why, "binary list with an object outside its object area");
      return false;
    }
    offsets[i] = static_cast<size_t>(off);
  }

  // Children of object i as (position of the first reference, number of references).
  struct Refs {
    size_t at = 0, n = 0;
  };
  std::vector<Refs> refs(n);
  // Where the characters of each string object lie, for the check of dictionary keys.
  struct Chars {
    uint8_t kind = 0;
    size_t at = 0, bytes = 0;
  };
  std::vector<Chars> chars(n);
  std::vector<size_t> dicts;
  for (size_t i = 0; i < n; ++i) {
    const size_t at = offsets[i];
    const uint8_t marker = data[at];
    const uint8_t kind = marker >> 4, low = marker & 0x0F;
    size_t pos = at + 1;
    uint64_t len = low;
    auto read_count = [&]() -> bool {
      // A low nibble of 0xF means the length follows as an integer object whose marker has kind 1
      // and a width of 1, 2, 4 or 8 bytes, all before the offset table.
      if (low != 0x0F) return true;
      if (pos >= objects_end) return false;
      const uint8_t m = data[pos];
      if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return false;
      const size_t w = size_t{1} << (m & 0x0F);
      if (objects_end - pos - 1 < w) return false;
      len = ReadBE(data + pos + 1, w);
      pos += 1 + w;
      return true;
    };
    size_t need = 0;  // bytes after pos
    switch (kind) {
      case 0x0:
        if (low != 0x0 && low != 0x8 && low != 0x9 && low != 0xF) {
          SetWhy(why, "binary list with an unknown simple object");
          return false;
        }
        break;
      case 0x1:
      case 0x2:
        if (low > 4) {
          SetWhy(why, "binary list with a number wider than 16 bytes");
          return false;
        }
        // Kinds 1 and 2 hold 2^low bytes: low 3 gives 8, low 4 gives 16.
        need = size_t{1} << low;
        break;
      case 0x3:
        need = 8;
        break;
      case 0x8:
        need = size_t{low} + 1;
        break;
      case 0x4:
      case 0x5:
      case 0x6:
        // Kind 6 counts two-byte units, so its byte length is twice len, and the half-size cap
        // keeps that doubling in range. Only kinds 4 to 6 record their characters, so any other
        // object used as a key fails the key check below.
        if (!read_count() || len > objects_end || (kind == 0x6 && len > objects_end / 2)) {
          SetWhy(why, "binary list with a bad length");
          return false;
        }
        need = static_cast<size_t>(kind == 0x6 ? len * 2 : len);
        chars[i] = {kind, pos, need};
        break;
      case 0xA:
      case 0xC:
      case 0xD: {
        if (!read_count() || len > objects_end) {
          SetWhy(why, "binary list with a bad container count");
          return false;
        }
        // A dictionary of len pairs holds 2·len references: marker 0xD2 with ref_size 1 needs 4
        // reference bytes.
        const size_t children = static_cast<size_t>(kind == 0xD ? len * 2 : len);
        // Bounds children so the multiplication by ref_size cannot overflow.
        if (children > objects_end / ref_size) {
          SetWhy(why, "binary list container larger than the file");
          return false;
        }
        need = children * ref_size;
        refs[i] = {pos, children};
        if (kind == 0xD) dicts.push_back(i);
        break;
      }
      default:
        SetWhy(why, "binary list with an unknown object kind");
        return false;
    }
    if (pos > objects_end || objects_end - pos < need) {
      SetWhy(why, "binary list with an object running into the offset table");
      return false;
    }
    for (size_t k = 0; k < refs[i].n; ++k) {
      // Every reference must be below count, so later lookups into refs, chars and state stay in
      // range.
      if (ReadBE(data + refs[i].at + k * ref_size, ref_size) >= count) {
        SetWhy(why, "binary list with a reference to no object");
        return false;
      }
    }
  }

  // Keys are texts without NUL: libplist 2.2 asserts (and so aborts the process) on a key whose
  // length and string length differ.
  for (size_t d : dicts) {
    // The first half of a dictionary's references are its keys.
    for (size_t k = 0; k < refs[d].n / 2; ++k) {
      const Chars &c = chars[static_cast<size_t>(ReadBE(data + refs[d].at + k * ref_size, ref_size))];
      bool ok = c.kind == 0x5 || c.kind == 0x6;
      // For kind 6 a two-byte unit is NUL only when both bytes are zero.
      for (size_t b = 0; ok && b < c.bytes; b += (c.kind == 0x6 ? 2 : 1))
        ok = c.kind == 0x6 ? (data[c.at + b] | data[c.at + b + 1]) != 0 : data[c.at + b] != 0;
      if (!ok) {
        SetWhy(why, "binary list with a dictionary key that is no text or holds a NUL");
        return false;
      }
    }
  }

  // Depth and expanded size from the top object, each object once (memoised), without recursion.
  enum : uint8_t { kNew, kOpen, kDone };
  // kOpen marks objects on the current path, so meeting one again means a cycle; a kDone object is
  // shared and reused without a second visit.
  std::vector<uint8_t> state(n, kNew);
  std::vector<uint32_t> depth(n, 0);
  std::vector<size_t> nodes(n, 0);
  struct Frame {
    size_t obj, next;
  };
  std::vector<Frame> stack;
  stack.push_back({static_cast<size_t>(top), 0});
  state[top] = kOpen;
  while (!stack.empty()) {
    // f is not used after push_back, which may move the stack's storage.
    Frame &f = stack.back();
    const Refs &r = refs[f.obj];
    if (f.next < r.n) {
      const size_t child = static_cast<size_t>(ReadBE(data + r.at + f.next * ref_size, ref_size));
      ++f.next;
      if (state[child] == kOpen) {
        SetWhy(why, "binary list whose objects contain themselves");
        return false;
      }
      if (state[child] == kNew) {
        // The stack holds the current path, so its height is the depth reached.
        if (stack.size() >= static_cast<size_t>(kMaxDepth)) {
          SetWhy(why, "binary list nested too deeply");
          return false;
        }
        state[child] = kOpen;
        stack.push_back({child, 0});
      }
      continue;
    }
    uint32_t d = 0;
    size_t total = 1;
    // Shared children are added once per reference, giving the size of the tree libplist expands:
    // a top array holding the same string twice totals 3. The sum is clamped at kMaxNodes + 1 so
    // it cannot overflow.
    for (size_t k = 0; k < r.n; ++k) {
      const size_t child = static_cast<size_t>(ReadBE(data + r.at + k * ref_size, ref_size));
      if (depth[child] > d) d = depth[child];
      total += nodes[child];
      if (total > kMaxNodes) total = kMaxNodes + 1;
    }
    // A leaf gets depth 1, its parent 2, and so on up to the top.
    depth[f.obj] = d + 1;
    nodes[f.obj] = total;
    state[f.obj] = kDone;
    stack.pop_back();
  }
  if (depth[top] > static_cast<uint32_t>(kMaxDepth)) {
    SetWhy(why, "binary list nested too deeply");
    return false;
  }
  if (nodes[top] > kMaxNodes) {
    SetWhy(why, "binary list expands to too many nodes");
    return false;
  }
  return true;
}

// Counts the nesting of <array> and <dict> elements the way a tag scanner sees them. Comments and
// text are not excluded: a tag name inside them only makes the count larger, never smaller.
// NUL characters, raw or as a character reference, are refused too: XML has none, and libplist
// 2.2 asserts on a key that holds one.
bool CheckXmlNesting(const uint8_t *data, size_t size, std::string *why) {
  // A single raw NUL anywhere fails the list.
  if (memchr(data, 0, size) != nullptr) {
    SetWhy(why, "XML list with a NUL byte");
    return false;
  }
  int depth = 0;
  size_t elements = 0;
  for (size_t i = 0; i < size; ++i) {
    // "&#0;", "&#00;" and "&#x0;" are refused; "&#48;" and "&#;" pass. The index then moves on by
    // one byte only, so the tag scan still sees every byte.
    if (data[i] == '&' && i + 1 < size && data[i + 1] == '#') {
      size_t j = i + 2;
      const bool hex = j < size && (data[j] == 'x' || data[j] == 'X');
      if (hex) ++j;
      bool nonzero = false, digits = false;
      for (; j < size && (hex ? isxdigit(data[j]) : isdigit(data[j])); ++j) {
        digits = true;
        nonzero = nonzero || data[j] != '0';
      }
      if (digits && !nonzero) {
        SetWhy(why, "XML list with a NUL character reference");
        return false;
      }
      continue;
    }
    if (data[i] != '<') continue;
    size_t j = i + 1;
    const bool closing = j < size && data[j] == '/';
    if (closing) ++j;
    size_t name = j;
    while (j < size && IsNameChar(data[j])) ++j;
    const std::string_view tag(reinterpret_cast<const char *>(data + name), j - name);
    if (tag != "array" && tag != "dict") {
      // Other opening tags count toward kMaxNodes; empty names such as "<?xml" or "<!DOCTYPE" do
      // not.
      if (!closing && !tag.empty()) ++elements;
      continue;
    }
    if (closing) {
      // Depth stays at zero or above, so stray closing tags cannot make room for deeper nesting.
      if (depth > 0) --depth;
      continue;
    }
    ++elements;
    // "<array/>" opens nothing.
    size_t k = j;
    while (k < size && data[k] != '>') ++k;
    // A "/" just before the next ">" means "<dict/>": it counts as an element but opens no level.
    if (k > j && k < size && data[k - 1] == '/') continue;
    if (++depth > kMaxDepth) {
      SetWhy(why, "XML list nested too deeply");
      return false;
    }
  }
  if (elements > kMaxNodes) {
    SetWhy(why, "XML list with too many elements");
    return false;
  }
  return true;
}

std::optional<Value> Parse(const uint8_t *data, size_t size, ParseError *error, size_t *skipped) {
  auto fail = [&](std::string what) -> std::optional<Value> {
    if (error != nullptr) error->what = std::move(what);
    return std::nullopt;
  };
  if (data == nullptr || size == 0) return fail("empty list");
  if (size > kMaxFileBytes) return fail("list larger than 16 MiB");
  std::string why;
  plist_t root = nullptr;
  // Input shorter than 8 bytes, or with any other start, takes the XML way.
  if (size >= 8 && memcmp(data, "bplist00", 8) == 0) {
    if (!CheckBinaryStructure(data, size, &why)) return fail(why);
    // The cast to uint32_t cannot cut, since size is at most kMaxFileBytes by now.
    plist_from_bin(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &root);
  } else {
    if (!CheckXmlNesting(data, size, &why)) return fail(why);
    plist_from_xml(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &root);
  }
  if (root == nullptr) return fail("libplist could not read the list");
  // The tree is freed when Parse returns, after FromNode has copied everything out.
  Owned owner(root);
  size_t dropped = 0;
  std::optional<Value> v = FromNode(root, &dropped, 0);
  // Set even when the top element turns out to be dropped.
  if (skipped != nullptr) *skipped = dropped;
  if (!v) return fail("list whose top element is of no kind the viewer keeps");
  return v;
}

std::optional<std::string> ToXml(const Value &value) {
  plist_t root = ToNode(value, 0);
  if (root == nullptr) return std::nullopt;
  Owned owner(root);
  char *xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  if (xml == nullptr) return std::nullopt;
  // libplist's text is copied into the string and then freed with free.
  OwnedText text(xml);
  return std::string(xml, len);
}

}  // namespace ostrel::plist
