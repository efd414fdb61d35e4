/*
 * Writes and reads the camera-list keyed archive through libplist. Writer builds the $objects
 * table depth-first: each folder or camera reserves its slot before its texts and children are
 * appended, so the root lands at index 1. Each distinct string is stored once, and each class
 * description is added on first use. Reader resolves UIDs against the table with range checks and
 * classifies objects by class name. It walks folders recursively, flagging the folders and arrays
 * on the current path and counting every expanded node against a limit. DecodeCameraArchive checks
 * the bytes before and after parsing and requires the root's first two children to be folders.
 */
#include "tree/tree_archive.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "link/plist_value.h"

namespace ostrel::tree {
namespace {

// Deleter for PlistPtr, so a built or parsed top dictionary is freed on every return path.
struct PlistFree {
  void operator()(plist_t p) const {
    if (p != nullptr) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Class chains written as "$classes"; the first entry of each chain is also written as
// "$classname".
constexpr const char *kFolderClasses[] = {"NSMutableDictionary", "NSDictionary", "NSObject"};
constexpr const char *kArrayClasses[] = {"NSMutableArray", "NSArray", "NSObject"};
constexpr const char *kCameraClasses[] = {"CameraData", "NSObject"};

// Valid UTF-8 of any bytes: each byte that does not start a well-formed sequence becomes U+FFFD.
// libplist writes a text holding only malformed bytes as an empty UTF-16 string, which its own
// reader then refuses, so no such text is ever handed to it.
std::string ValidUtf8(const std::string &in) {
  std::string out;
  out.reserve(in.size());
  const auto *p = reinterpret_cast<const unsigned char *>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t len = 0;
    uint32_t cp = 0;
    // The lead byte gives the length and its payload bits. A stray continuation byte, or any byte
    // from 0xF8 up, leaves len at 0 and is replaced.
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the input fails here. Its lead byte is replaced, and the
    // bytes after it are examined on their own.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      // For example, C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong.
      ok = false;
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      // Only one byte is consumed on failure: C3 28 becomes U+FFFD followed by "(", because 0x28
      // is no continuation byte.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  // Index 0 of $objects is the "$null" placeholder, so every UID written is at least 1 and a class
  // slot of 0 can mean "not yet written".
  Writer() : objects_(plist_new_array()) { plist_array_append_item(objects_, plist_new_string("$null")); }
  // Frees the table unless release has already handed it out.
  ~Writer() {
    if (objects_ != nullptr) plist_free(objects_);
  }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Ownership passes to the caller, and the destructor then frees nothing.
  plist_t release() {
    plist_t o = objects_;
    objects_ = nullptr;
    return o;
  }

  uint64_t node(const ArchivedNode &n) { return n.isFolder ? folder(n) : camera(n); }

 private:
  // Appends a placeholder and returns its index, so a parent owns a lower index than everything it
  // refers to. fill later swaps in the real object.
  uint64_t reserve() {
    plist_array_append_item(objects_, plist_new_string("$null"));
    return plist_array_get_size(objects_) - 1;
  }
  void fill(uint64_t index, plist_t item) { plist_array_set_item(objects_, item, static_cast<uint32_t>(index)); }
  uint64_t add(plist_t item) {
    plist_array_append_item(objects_, item);
    return plist_array_get_size(objects_) - 1;
  }
  // Strings are interned by their full bytes, and the stored text stops at the first NUL and is
  // made valid UTF-8. So "a\0b" and "a" get separate objects that both read "a".
  uint64_t text(const std::string &s) {
    auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    uint64_t uid = add(plist_new_string(ValidUtf8(s.substr(0, s.find('\0'))).c_str()));
    strings_.emplace(s, uid);
    return uid;
  }
  template <size_t N>
  uint64_t cls(uint64_t &slot, const char *const (&chain)[N]) {
    // The first call for a class appends its description; later calls reuse that index.
    if (slot != 0) return slot;
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "$classname", plist_new_string(chain[0]));
    plist_t a = plist_new_array();
    for (const char *c : chain) plist_array_append_item(a, plist_new_string(c));
    plist_dict_set_item(d, "$classes", a);
    slot = add(d);
    return slot;
  }

  // For a root named "R" with one camera, the table becomes 0 "$null", 1 root, 2 "Name", 3 "R", 4
  // the Children array, 5 the camera, then the camera's texts and the class entries as they are
  // first needed.
  uint64_t folder(const ArchivedNode &n) {
    const uint64_t self = reserve();
    plist_t keys = plist_new_array();
    plist_t values = plist_new_array();
    plist_array_append_item(keys, plist_new_uid(text("Name")));
    plist_array_append_item(values, plist_new_uid(text(n.name)));
    // An empty list writes no "Children" key, so decoding it yields writeChildren false.
    if (n.writeChildren && !n.children.empty()) {
      const uint64_t arr = reserve();
      plist_t elems = plist_new_array();
      // Each child is written recursively before the array object is filled in, so the children's
      // indices follow the array's.
      for (const ArchivedNode &c : n.children) plist_array_append_item(elems, plist_new_uid(node(c)));
      plist_t ad = plist_new_dict();
      plist_dict_set_item(ad, "NS.objects", elems);
      plist_dict_set_item(ad, "$class", plist_new_uid(cls(array_class_, kArrayClasses)));
      fill(arr, ad);
      plist_array_append_item(keys, plist_new_uid(text("Children")));
      plist_array_append_item(values, plist_new_uid(arr));
    }
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "NS.keys", keys);
    plist_dict_set_item(d, "NS.objects", values);
    plist_dict_set_item(d, "$class", plist_new_uid(cls(folder_class_, kFolderClasses)));
    fill(self, d);
    return self;
  }

  // "camName" is always written, "camID" and "password" only when set. The integers are cast to
  // unsigned, so a negative value is stored as its two's-complement bits and reads back unchanged.
  uint64_t camera(const ArchivedNode &n) {
    const uint64_t self = reserve();
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "camName", plist_new_uid(text(n.name)));
    if (n.camID) plist_dict_set_item(d, "camID", plist_new_uid(text(*n.camID)));
    if (n.password) plist_dict_set_item(d, "password", plist_new_uid(text(*n.password)));
    plist_dict_set_item(d, "status", plist_new_uint(static_cast<uint64_t>(n.status)));
    plist_dict_set_item(d, "modelID", plist_new_uint(static_cast<uint64_t>(n.modelID)));
    plist_dict_set_item(d, "supported_features", plist_new_uint(static_cast<uint64_t>(n.supportedFeatures)));
    plist_dict_set_item(d, "$class", plist_new_uid(cls(camera_class_, kCameraClasses)));
    fill(self, d);
    return self;
  }

  plist_t objects_;
  std::map<std::string, uint64_t> strings_;
  // Class indices, 0 until the first folder, array or camera is written.
  uint64_t folder_class_ = 0, array_class_ = 0, camera_class_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading

enum class Kind { Folder, Array, Camera, Text, Unknown, Bad };

class Reader {
 public:
  // on_path_ holds one flag per table entry, marking the folders and arrays on the current
  // descent; count_ bounds every UID.
  Reader(plist_t objects, ArchiveDecodeError *error, size_t *skipped)
      : objects_(objects), count_(plist_array_get_size(objects)), on_path_(count_, false), error_(error),
        skipped_(skipped) {}

  // Only the first reason is kept; callers further up just return false.
  bool fail(const std::string &why) {
    if (error_ != nullptr && error_->what.empty()) error_->what = why;
    return false;
  }

  // The object a UID node names; nullptr (and a failure) when it is no UID or out of range.
  plist_t deref(plist_t uidNode, uint64_t *index = nullptr) {
    if (uidNode == nullptr || plist_get_node_type(uidNode) != PLIST_UID) {
      fail("reference that is not a UID");
      return nullptr;
    }
    uint64_t uid = 0;
    plist_get_uid_val(uidNode, &uid);
    // A UID equal to the table size is already out of range.
    if (uid >= count_) {
      fail("UID out of range");
      return nullptr;
    }
    if (index != nullptr) *index = uid;
    return plist_array_get_item(objects_, static_cast<uint32_t>(uid));
  }

  // Classifies by "$classname" only. A bare string is Text, other non-dictionaries and unknown
  // names are Unknown (skippable), and a "$class" that fails to resolve is Bad (fatal).
  Kind kindOf(plist_t obj) {
    if (obj == nullptr) return Kind::Bad;
    if (plist_get_node_type(obj) == PLIST_STRING) return Kind::Text;
    if (plist_get_node_type(obj) != PLIST_DICT) return Kind::Unknown;
    plist_t c = plist_dict_get_item(obj, "$class");
    if (c == nullptr) return Kind::Unknown;
    plist_t cd = deref(c);
    if (cd == nullptr) return Kind::Bad;
    if (plist_get_node_type(cd) != PLIST_DICT) return Kind::Unknown;
    plist_t cn = plist_dict_get_item(cd, "$classname");
    if (cn == nullptr || plist_get_node_type(cn) != PLIST_STRING) return Kind::Unknown;
    const std::string n = stringOf(cn);
    if (n == "NSMutableDictionary" || n == "NSDictionary") return Kind::Folder;
    if (n == "NSMutableArray" || n == "NSArray") return Kind::Array;
    if (n == "CameraData") return Kind::Camera;
    if (n == "NSMutableString" || n == "NSString") return Kind::Text;
    return Kind::Unknown;
  }

  // Not plist_get_string_val: libplist 2.2 asserts on a text with a NUL inside. The text ends at
  // its first NUL, as it would in any C consumer of it.
  static std::string stringOf(plist_t s) {
    // The length comes from libplist, so an inner NUL is copied and then cut off: "ab\0c" yields
    // "ab".
    uint64_t len = 0;
    const char *v = plist_get_string_ptr(s, &len);
    if (v == nullptr) return std::string();
    std::string out(v, static_cast<size_t>(len));
    const size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return ValidUtf8(out);
  }

  // A text value: an inline string, or a UID to a string, an NSString object or $null (absent).
  bool text(plist_t v, std::optional<std::string> *out) {
    // Cleared first, so $null and every failure leave the value absent.
    out->reset();
    if (v != nullptr && plist_get_node_type(v) == PLIST_STRING) {
      *out = stringOf(v);
      return true;
    }
    uint64_t index = 0;
    plist_t o = deref(v, &index);
    if (o == nullptr) return false;
    if (index == 0) return true;  // $null
    // A UID to anything but a string or an NSString object fails the whole decode rather than
    // being skipped.
    switch (kindOf(o)) {
      case Kind::Text:
        if (plist_get_node_type(o) == PLIST_STRING) {
          *out = stringOf(o);
          return true;
        } else {
          plist_t s = plist_dict_get_item(o, "NS.string");
          if (s == nullptr || plist_get_node_type(s) != PLIST_STRING) return fail("NSString without its text");
          *out = stringOf(s);
          return true;
        }
      default:
        return fail("text key of another type");
    }
  }

  // An integer value: inline, or a UID to an integer object.
  bool integer(plist_t v, int64_t *out) {
    if (v == nullptr) return true;  // absent keeps the default
    if (plist_get_node_type(v) == PLIST_UID) {
      v = deref(v);
      if (v == nullptr) return false;
    }
    if (plist_get_node_type(v) != PLIST_UINT) return fail("integer key of another type");
    uint64_t u = 0;
    plist_get_uint_val(v, &u);
    *out = static_cast<int64_t>(u);
    return true;
  }

  // Every folder and camera expanded counts, including repeats of one shared object. So a small
  // table that references one folder many times still stops at kMaxArchiveObjects.
  bool count() {
    if (++expanded_ > kMaxArchiveObjects) return fail("archive expands to too many objects");
    return true;
  }

  // One element of a "Children" array. 1 read, 0 skipped, -1 failed.
  int element(plist_t uidNode, int depth, ArchivedNode *out) {
    // A failed deref has already recorded its reason.
    uint64_t index = 0;
    plist_t o = deref(uidNode, &index);
    if (o == nullptr) return -1;
    switch (kindOf(o)) {
      case Kind::Folder:
        return folder(index, depth, out) ? 1 : -1;
      case Kind::Camera:
        return camera(o, out) ? 1 : -1;
      case Kind::Bad:
        return -1;
      // Strings, unknown classes and other objects are skipped and counted. Only a bad reference
      // or a failed folder or camera ends the decode.
      default:
        if (skipped_ != nullptr) ++*skipped_;
        return 0;
    }
  }

  // Keys that are absent keep ArchivedNode's defaults: an empty name, no camID or password, and
  // integers of 0.
  bool camera(plist_t o, ArchivedNode *out) {
    if (!count()) return false;
    out->isFolder = false;
    std::optional<std::string> name;
    if (plist_t v = plist_dict_get_item(o, "camName")) {
      if (!text(v, &name)) return false;
    }
    out->name = name.value_or(std::string());
    if (plist_t v = plist_dict_get_item(o, "camID")) {
      if (!text(v, &out->camID)) return false;
    }
    if (plist_t v = plist_dict_get_item(o, "password")) {
      if (!text(v, &out->password)) return false;
    }
    // The && chain stops at the first failing integer.
    return integer(plist_dict_get_item(o, "modelID"), &out->modelID) &&
           integer(plist_dict_get_item(o, "status"), &out->status) &&
           integer(plist_dict_get_item(o, "supported_features"), &out->supportedFeatures);
  }

  // The checks run in order: depth, then self-containment, then the expansion count. Depth 0 is
  // the root, so a folder nested 65 levels below it fails.
  bool folder(uint64_t index, int depth, ArchivedNode *out) {
    if (depth > kMaxArchiveDepth) return fail("archive nested too deeply");
    if (on_path_[index]) return fail("archive folder holds itself");
    if (!count()) return false;
    // The guard clears this folder's flag on every return. A folder may therefore appear again on
    // a sibling path, and only a folder inside itself fails.
    struct Guard {
      std::vector<bool> &v;
      uint64_t i;
      ~Guard() { v[i] = false; }
    } guard{on_path_, index};
    on_path_[index] = true;

    // Callers resolve index through deref and see Kind::Folder first, so o is a dictionary inside
    // the table.
    plist_t o = plist_array_get_item(objects_, static_cast<uint32_t>(index));
    out->isFolder = true;
    plist_t keys = plist_dict_get_item(o, "NS.keys");
    plist_t values = plist_dict_get_item(o, "NS.objects");
    if (keys == nullptr || values == nullptr || plist_get_node_type(keys) != PLIST_ARRAY ||
        plist_get_node_type(values) != PLIST_ARRAY || plist_array_get_size(keys) != plist_array_get_size(values)) {
      return fail("dictionary without matching keys and objects");
    }
    // Keys other than "Name" and "Children" are ignored. A repeated key overrides the earlier one;
    // a second "Children" clears the first list.
    const uint32_t n = plist_array_get_size(keys);
    for (uint32_t i = 0; i < n; ++i) {
      std::optional<std::string> key;
      if (!text(plist_array_get_item(keys, i), &key)) return false;
      if (!key) return fail("dictionary key that is no text");
      plist_t value = plist_array_get_item(values, i);
      if (*key == "Name") {
        std::optional<std::string> name;
        if (!text(value, &name)) return false;
        out->name = name.value_or(std::string());
      } else if (*key == "Children") {
        uint64_t ai = 0;
        plist_t arr = deref(value, &ai);
        if (arr == nullptr) return false;
        if (kindOf(arr) != Kind::Array) return fail("\"Children\" that is no array");
        // Arrays get their own path flag. If array 4 holds a folder whose "Children" is array 4
        // again, the decode fails here.
        if (on_path_[ai]) return fail("archive array holds itself");
        plist_t elems = plist_dict_get_item(arr, "NS.objects");
        if (elems == nullptr || plist_get_node_type(elems) != PLIST_ARRAY) return fail("array without its objects");
        out->writeChildren = true;
        out->children.clear();
        on_path_[ai] = true;
        const uint32_t m = plist_array_get_size(elems);
        for (uint32_t j = 0; j < m; ++j) {
          ArchivedNode child;
          const int r = element(plist_array_get_item(elems, j), depth + 1, &child);
          if (r < 0) {
            // The array's flag is cleared by hand before a failure return, because the guard
            // covers only the folder's flag.
            on_path_[ai] = false;
            return false;
          }
          if (r > 0) out->children.push_back(std::move(child));
        }
        on_path_[ai] = false;
      }
    }
    return true;
  }

 private:
  plist_t objects_;
  uint32_t count_;
  std::vector<bool> on_path_;
  ArchiveDecodeError *error_;
  size_t *skipped_;
  size_t expanded_ = 0;
};

}  // namespace

// Only a folder root is accepted. The Writer's table is released into the top dictionary, which
// then owns it, and the binary buffer is copied into a vector before it is freed.
std::optional<std::vector<uint8_t>> EncodeCameraArchive(const ArchivedNode &root) {
  if (!root.isFolder) return std::nullopt;
  Writer w;
  w.node(root);
  PlistPtr top(plist_new_dict());
  plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
  plist_t t = plist_new_dict();
  // The root is UID 1, because the Writer reserves index 1 for the first node after "$null".
  plist_dict_set_item(t, "root", plist_new_uid(1));
  plist_dict_set_item(top.get(), "$top", t);
  plist_dict_set_item(top.get(), "$objects", w.release());
  char *bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(top.get(), &bin, &len);
  // A missing or empty buffer from plist_to_bin yields nothing.
  if (bin == nullptr || len == 0) return std::nullopt;
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t *>(bin), reinterpret_cast<const uint8_t *>(bin) + len);
  plist_to_bin_free(bin);
  return out;
}

std::optional<ArchivedNode> DecodeCameraArchive(const uint8_t *data, size_t size, ArchiveDecodeError *error,
                                                size_t *skipped) {
  auto fail = [&](const std::string &why) -> std::optional<ArchivedNode> {
    if (error != nullptr && error->what.empty()) error->what = why;
    return std::nullopt;
  };
  if (data == nullptr || size < 8 || memcmp(data, "bplist00", 8) != 0) return fail("not a binary property list");
  if (size > plist::kMaxFileBytes) return fail("archive larger than 16 MiB");
  std::string why;
  // plist::CheckBinaryStructure runs on the raw bytes before libplist parses them, and its reason
  // becomes the error.
  if (!plist::CheckBinaryStructure(data, size, &why)) return fail(why);
  plist_t raw = nullptr;
  plist_from_bin(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &raw);
  PlistPtr top(raw);
  if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT) return fail("archive top is no dictionary");
  plist_t objects = plist_dict_get_item(raw, "$objects");
  plist_t topDict = plist_dict_get_item(raw, "$top");
  if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY || topDict == nullptr ||
      plist_get_node_type(topDict) != PLIST_DICT) {
    return fail("archive without its object table");
  }
  // This caps the table itself; the Reader's count separately caps the tree it expands to.
  if (plist_array_get_size(objects) > kMaxArchiveObjects) return fail("archive with too many objects");
  if (plist_array_get_size(objects) == 0) return fail("archive with an empty object table");

  Reader r(objects, error, skipped);
  uint64_t rootIndex = 0;
  plist_t rootObj = r.deref(plist_dict_get_item(topDict, "root"), &rootIndex);
  // deref has already recorded the reason.
  if (rootObj == nullptr) return std::nullopt;
  if (r.kindOf(rootObj) != Kind::Folder) return fail("archive root is no dictionary");
  ArchivedNode root;
  if (!r.folder(rootIndex, 0, &root)) return std::nullopt;
  // Even a well-formed archive is refused unless the root's first two children are folders.
  if (root.children.size() < 2 || !root.children[0].isFolder || !root.children[1].isFolder) {
    return fail("archive root without its two folders");
  }
  return root;
}

}  // namespace ostrel::tree
