// The wall-state store channelData.data: one row per tile with its camera, password and whether it
// was playing and recording at quit, read once at start and written once at quit.
//
//   create table ChannelData(ID integer primary key, ChannelNumber integer, CameraName varchar(30),
//     CameraID varchar(10),CameraPassword varchar(30),PlayingState integer, RecordingState integer)
//
// Seven rows (ChannelNumber 0-6) are made with the table and only updated afterwards. A missing
// name, ID or password is kept as the text "(null)". Values are bound, never pasted into the
// statement, so a name with a quote is stored as it is. The file holds passwords: it is created
// with mode 0600 and made 0600 again before every save. Whatever stands at the name and cannot be
// read as this store (not a regular file, over kMaxStoreBytes, unreadable, not SQLite) is set
// aside as a kept file ("channelData.data.corrupt-<yyyyMMddHHmmss>", link/kept_file.h) and the
// store is made afresh; one that cannot be moved is left in place and never written.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include <QString>

namespace ostrel::view {

inline constexpr const char *kChannelDataFile = "channelData.data";
inline constexpr const char *kChannelDataSchema =
    "create table ChannelData(ID integer primary key, ChannelNumber integer, CameraName varchar(30),"
    "CameraID varchar(10),CameraPassword varchar(30),PlayingState integer, RecordingState integer)";
inline constexpr const char *kNullText = "(null)";
// A saved text that holds nothing: empty, or the "(null)" the store writes for a missing value.
inline bool IsNullText(const QString &s) { return s.isEmpty() || s == QLatin1String(kNullText); }
// Seven short rows take a few pages; a store far larger than that is not one of ours.
inline constexpr qint64 kMaxStoreBytes = 1 << 20;

// One tile's saved state.
struct TileRecord {
  std::optional<QString> name, camID, password;  // nullopt: none
  bool playing = false;
  bool recording = false;
  bool operator==(const TileRecord &) const = default;
};
using WallRecords = std::array<TileRecord, 7>;

class ChannelDataStore {
 public:
  explicit ChannelDataStore(QString path) : path_(std::move(path)) {}

  enum class LoadResult { kRestored, kCreated, kFailed };
  // Reads the rows into `out` when the store exists; otherwise makes it with its seven rows and
  // leaves `out` empty. A row whose camera ID is not nine digits comes back as an empty tile.
  LoadResult load(WallRecords &out);
  // Writes every row; false when the store does not exist or could not be opened. A row that
  // fails is logged and keeps what it held.
  bool save(const WallRecords &records);

  const QString &path() const { return path_; }

  // The store's lock (the wall-state slot of the frame-store locks).
  static std::mutex &mutex();

 private:
  bool create();
  QString path_;
};

}  // namespace ostrel::view
