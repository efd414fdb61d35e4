// The tile's recording logic apart from widgets: the record button's 3 s guard and arming, the
// file names that never overwrite an earlier recording, the store path a play keeps, and what
// becomes of a recording in progress when the viewer dies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include "link/kept_file.h"

namespace ostrel::view {

// The record button. A recording started by the button can be stopped by it only 3 s later;
// a click on a tile that shows no pictures arms it, and the first picture starts the recording.
class RecordButton {
 public:
  static constexpr uint64_t kGuardMs = 3'000;
  enum class Click { kIgnored, kStart, kStop };

  explicit RecordButton(std::function<uint64_t()> clock) : clock_(std::move(clock)) {}

  // Inverts the wish to record unless the guard holds; the caller then starts or stops.
  Click click();
  bool wanted() const { return wanted_; }  // recordBtnStatus
  void setWanted(bool on) { wanted_ = on; }

 private:
  std::function<uint64_t()> clock_;
  bool wanted_ = false;
  uint64_t started_ = 0;  // 0: no start by the button to guard
};

// `path` when no file is there; else the same name with "-1", "-2", ... before the extension, the
// first that is free (two recordings begun in the same second keep both files).
QString UniqueFilePath(const QString &path);

// The folder the tile's folder menu opens for a recording or snapshot file of now: the file's day
// folder, or the camera folder above it when the day has no folder yet, or the base folder above
// that when the camera has none either. Empty for an empty path.
QString FolderToOpen(const QString &filePath);

// Where `path` is once its folder `from` has become `to`, when it lies in `from`; nothing
// otherwise. The paths are compared clean: a tile's store path keeps the text it was made with
// ("Recording//L@...").
std::optional<QString> MovedWithFolder(const QString &path, const QString &from, const QString &to);

// A live store ("temp-ch0.sdb" .. "temp-ch5.sdb") is removed by its tile's stop; one still there
// was left by a crash, and while the tile was recording its rows up to the last key frame were
// committed. Those rows are the user's recording: the store becomes a recording in its own day
// folder, named by the time its video began (mtime less its span), with its Info row, mode 0600.
// A store with no row, or with no key frame (no picture of it could ever be shown), holds nothing
// to keep and is removed; one that cannot be read (a folder at its name too) is set aside as a
// kept file ("<name>.corrupt-<yyyyMMddHHmmss>") and never removed. `next` tells the user what
// takes the store's name: a play found it and starts a new store at once, or (at start) the tile
// makes one when it next plays.
enum class Leftover { kNone, kRecording, kRemoved, kSetAside, kLeftInPlace };
Leftover KeepLeftoverStore(const QString &storePath, QString *recordingPath = nullptr,
                           link::KeptFileNext next = link::KeptFileNext::kStartedAfresh);
// Every live store of a live tile (channels 0-5) in the recordings folder's day folders, at start
// (no tile plays yet, so none has a new store). The number of recordings made.
int KeepLeftoverStores();
// "temp-chN.sdb" of a live tile (channels 0-5); the playback tile's store is a copy of a file kept
// elsewhere.
bool IsLiveStoreName(const QString &fileName);

}  // namespace ostrel::view
