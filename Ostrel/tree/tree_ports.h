// What the camera list needs from the rest of the main window, as small interfaces the lead
// connects: the wall (play a camera on a tile, forget a deleted camera), the settings panel (fill
// its add form from a LAN result) and the engine requests (so tests record them).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ostrel::ui {
class WallInterface;
}

namespace ostrel::tree {

class SimpleNodeData;

class TreeWall {
 public:
  virtual ~TreeWall() = default;
  virtual void setSelection(int tile) = 0;
  virtual void setCameraCheckState(bool check) = 0;
  // Plays the camera on the selected tile; `sdFile` empty for live video.
  virtual void playChannel(const QString &camName, const QString &camID, const QString &password,
                           const QString &sdFile) = 0;
  virtual void clearCammeraInfo(const QString &camID) = 0;
  // The all-channel commands by tag: 0 record, 1 stop recording, 2 snapshot, 3 play, 4 stop,
  // 5 clear connection info.
  virtual void allChannelSetting(int tag) = 0;
  // A camera renamed: its tiles take the name and carry their stores from its recordings folder
  // `from` to `to` (ui::WallInterface::renameCamera); the stores that stayed in `from`.
  virtual QStringList renameCamera(const QString &camID, const QString &name, const QString &from, const QString &to) {
    (void)camID, (void)name, (void)from, (void)to;
    return {};
  }
};

// A TreeWall over the application's wall.
class WallInterfaceTreeWall : public TreeWall {
 public:
  explicit WallInterfaceTreeWall(ui::WallInterface *wall) : wall_(wall) {}
  void setSelection(int tile) override;
  void setCameraCheckState(bool check) override;
  void playChannel(const QString &camName, const QString &camID, const QString &password,
                   const QString &sdFile) override;
  void clearCammeraInfo(const QString &camID) override;
  void allChannelSetting(int tag) override;
  QStringList renameCamera(const QString &camID, const QString &name, const QString &from, const QString &to) override;

 private:
  ui::WallInterface *wall_;
};

class TreePanel {
 public:
  virtual ~TreePanel() = default;
  // Whether the embedded settings panel is shown (then a LAN selection does not fill it).
  virtual bool isShown() const = 0;
  // setNodeData: then getLocalSearchItemValue: the add form takes the LAN result's values.
  virtual void fillAddFormFromLanResult(const SimpleNodeData &node) = 0;
};

class TreeEngine {
 public:
  virtual ~TreeEngine() = default;
  virtual void sendModelIdQueryForOne(const QString &camID) = 0;
  // Ready-made 12-byte camera records; at most kModelQueryRecordsPerDatagram per call.
  virtual void sendModelIdQueryRecords(const QByteArray &records) = 0;
  virtual void autoSearch() = 0;
  virtual void getAllSupportedTypes(const QString &camID) = 0;
  virtual void getVideoSettings(const QString &camID) = 0;
  virtual void getNightModeSettings(const QString &camID) = 0;
};

// The engine link's request builders.
class LinkTreeEngine : public TreeEngine {
 public:
  void sendModelIdQueryForOne(const QString &camID) override;
  void sendModelIdQueryRecords(const QByteArray &records) override;
  void autoSearch() override;
  void getAllSupportedTypes(const QString &camID) override;
  void getVideoSettings(const QString &camID) override;
  void getNightModeSettings(const QString &camID) override;
};

// The engine reads 8,192 bytes of a request: 600 records of 12 bytes leave room for the header.
inline constexpr int kModelQueryRecordsPerDatagram = 600;

}  // namespace ostrel::tree
