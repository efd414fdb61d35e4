// Stand-ins for the camera list's wall and engine in tests that only need the list to run: they
// take every call and do nothing with it.
#pragma once

#include <QByteArray>
#include <QString>

#include "tree/tree_ports.h"

namespace tree_test {

struct NullWall : ostrel::tree::TreeWall {
  void setSelection(int) override {}
  void setCameraCheckState(bool) override {}
  void playChannel(const QString &, const QString &, const QString &, const QString &) override {}
  void clearCammeraInfo(const QString &) override {}
  void allChannelSetting(int) override {}
};

struct NullEngine : ostrel::tree::TreeEngine {
  void sendModelIdQueryForOne(const QString &) override {}
  void sendModelIdQueryRecords(const QByteArray &) override {}
  void autoSearch() override {}
  void getAllSupportedTypes(const QString &) override {}
  void getVideoSettings(const QString &) override {}
  void getNightModeSettings(const QString &) override {}
};

}  // namespace tree_test
