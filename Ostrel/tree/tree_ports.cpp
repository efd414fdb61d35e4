/*
 * Connects the camera list's ports to the application. WallInterfaceTreeWall passes each wall call
 * unchanged to the ui::WallInterface it was built with. LinkTreeEngine turns each engine request
 * into a call of the link's request builders, converting camera IDs from QString to std::string.
 */
#include "tree/tree_ports.h"

#include "ui/wall_interface.h"
#include "link/requests.h"
#include "link/settings_requests.h"

namespace ostrel::tree {

void WallInterfaceTreeWall::setSelection(int tile) { wall_->setSelection(tile); }
void WallInterfaceTreeWall::setCameraCheckState(bool check) { wall_->setCameraCheckState(check); }
void WallInterfaceTreeWall::playChannel(const QString &camName, const QString &camID, const QString &password,
                                        const QString &sdFile) {
  wall_->playChannel(camName, camID, password, sdFile);
}
void WallInterfaceTreeWall::clearCammeraInfo(const QString &camID) { wall_->clearCammeraInfo(camID); }
void WallInterfaceTreeWall::allChannelSetting(int tag) { wall_->allChannelSetting(tag); }
// The list returned is whatever the wall reports as the stores left behind in the old folder.
QStringList WallInterfaceTreeWall::renameCamera(const QString &camID, const QString &name, const QString &from,
                                                const QString &to) {
  return wall_->renameCamera(camID, name, from, to);
}

// The ID goes out as std::string text, so the leading zeros of the nine digits are kept.
void LinkTreeEngine::sendModelIdQueryForOne(const QString &camID) {
  link::SendQueryingModelIDForOneCamID(camID.toStdString());
}
void LinkTreeEngine::sendModelIdQueryRecords(const QByteArray &records) {
  // The records go as raw bytes with their byte count. Callers keep to
  // kModelQueryRecordsPerDatagram, so a full call of 600 records of 12 bytes passes 7,200 bytes.
  link::SendQueryingModelIDForCamIDsWithTLVData(reinterpret_cast<const uint8_t *>(records.constData()),
                                                static_cast<int>(records.size()));
}
void LinkTreeEngine::autoSearch() { link::AutoSearchRequest(); }
void LinkTreeEngine::getAllSupportedTypes(const QString &camID) {
  link::otherSettings_getAllSupportedTypes(camID.toStdString(), "", "");
}
void LinkTreeEngine::getVideoSettings(const QString &camID) { link::GetVideoSettings(camID.toStdString()); }
void LinkTreeEngine::getNightModeSettings(const QString &camID) { link::getNightModeSettings(camID.toStdString()); }

}  // namespace ostrel::tree
