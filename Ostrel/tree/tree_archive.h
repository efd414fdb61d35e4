// The camera list's file, "cameraList.data": a keyed archive (binary property list) of the tree
// below the root. Plain C++ over libplist, so the fuzz target links it without Qt.
//
// Layout written:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID 1},
//    "$objects": ["$null", <root folder>, ...]}
//   folder:  {"NS.keys": [UID...], "NS.objects": [UID...], "$class": UID} of class
//            NSMutableDictionary (-> NSDictionary -> NSObject), keys "Name" and, when written,
//            "Children" (an NSMutableArray of folders and cameras in order)
//   camera:  class "CameraData" with "camName", "camID", "password" (UIDs to texts; password
//            absent when the camera has none) and "status" 0, "modelID", "supported_features"
//            as inline integers. The online flag is never written.
//
// The reader also takes integers behind a UID, NSString objects ("NS.string"), the immutable
// dictionary and array classes and a $null password, and skips elements of unknown classes.
// Everything from the file is hostile: UIDs are checked against the object table, the object
// graph must be free of cycles, no deeper than kMaxArchiveDepth, and expand to at most
// kMaxArchiveObjects objects; keys must have the types above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::tree {

inline constexpr int kMaxArchiveDepth = 64;
inline constexpr size_t kMaxArchiveObjects = 100000;

// One node as the archive holds it.
struct ArchivedNode {
  bool isFolder = true;
  std::string name;  // folder "Name" or camera "camName"
  // Cameras only.
  std::optional<std::string> camID;
  std::optional<std::string> password;
  int64_t modelID = 0;
  int64_t status = 0;
  int64_t supportedFeatures = 0;
  // Folders only: whether "Children" is (to be) written, and its elements in order.
  bool writeChildren = false;
  std::vector<ArchivedNode> children;

  bool operator==(const ArchivedNode &) const = default;
};

// Binary property list bytes of the archive whose root object is `root` (a folder).
std::optional<std::vector<uint8_t>> EncodeCameraArchive(const ArchivedNode &root);

struct ArchiveDecodeError {
  std::string what;
};

// The root folder of an archive; nothing (with the reason) when the bytes are not one of ours or
// fail a check. Unknown elements of a "Children" array are skipped and counted in *skipped.
std::optional<ArchivedNode> DecodeCameraArchive(const uint8_t *data, size_t size, ArchiveDecodeError *error = nullptr,
                                                size_t *skipped = nullptr);

}  // namespace ostrel::tree
