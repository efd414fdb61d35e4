// How the wall, the camera dialogs and the settings windows report back to the main window.
// Every operation has an empty default, so each part of the main window overrides the ones it
// answers and a test fake overrides only what it records.
#pragma once

#include <QString>

namespace ostrel::tree {
class SimpleNodeData;
}

namespace ostrel::ui {

class OstrelDelegate {
 public:
  virtual ~OstrelDelegate() = default;

  // 1. The name of another camera that has `camID`, other than the node being edited; null when
  //    none has.
  virtual QString shouldAllowUpdateCamera(const QString &camID, tree::SimpleNodeData *node) {
    (void)camID;
    (void)node;
    return QString();
  }
  // 2. The name of the camera that has `camID`; null when none has.
  virtual QString shouldAllowAddingCamera(const QString &camID) {
    (void)camID;
    return QString();
  }
  // 3. A camera was added (isAdd) or edited (node).
  virtual void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                                 tree::SimpleNodeData *node) {
    (void)name, (void)camID, (void)password, (void)isAdd, (void)node;
  }
  // 4. The one-field dialog's text for `operation`; a null text for Cancel.
  virtual void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                          int operation) {
    (void)text, (void)camID, (void)camName, (void)operation;
  }
  // 5. The wall's layout value (1, 4, 6, or 7 for the playback tile alone).
  virtual void setCurrentLayoutImage(int layout) { (void)layout; }
  // 6. Playback state of the playback tile: 0 stopped, 1 playing, 2 paused.
  virtual void updatePlaybackState(int state) { (void)state; }
  // 7-9. The playback time slider's range and position.
  virtual void setMaxValue(double value) { (void)value; }
  virtual void setMinValue(double value) { (void)value; }
  virtual void setDoubleValue(double value) { (void)value; }
  // 10. The settings panel adds a camera to the list.
  virtual void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) {
    (void)name, (void)camID, (void)password;
  }
  // 11. Whether the selected tile's camera can pan and tilt.
  virtual void updatePanTileControlViewStatus(bool canPanTilt) { (void)canPanTilt; }
  // 12. The patrol settings window of `channel` is to close.
  virtual void closePanTiltSettingWindow(int channel) { (void)channel; }
  // 13. The separate settings window has closed.
  virtual void closeSettingWindow() {}
};

}  // namespace ostrel::ui
