// The separate settings window on test stand-ins, as its tests open it.
#pragma once

#include <QString>
#include <memory>
#include <string_view>
#include <vector>

#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"
#include "settings/core/ticker.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/xnv_setting_view.h"
#include "tree/camera_tree.h"

namespace xnv_test {

// The camera the settings window tests open.
inline constexpr char kCam[] = "123456789";

// The window's dependencies: the given link, model, dialogs and video queue; every 1 s ticker a
// manual one, kept in `tickers` in the order the window asks for them; an upgrade that never moves;
// string keys shown as themselves, so tests compare keys.
inline ostrel::settings::xnv::XNVSettingView::Deps Deps(ostrel::settings::SettingsLink &link,
                                                           ostrel::link::ShareData &model,
                                                           ostrel::settings::Dialogs &dialogs,
                                                           ostrel::settings::VideoRequestQueue &queue,
                                                           std::vector<ostrel::settings::ManualTicker *> &tickers) {
  ostrel::settings::xnv::XNVSettingView::Deps d;
  d.link = &link;
  d.model = &model;
  d.dialogs = &dialogs;
  d.queue = &queue;
  d.makeTicker = [&tickers] {
    auto t = std::make_unique<ostrel::settings::ManualTicker>();
    tickers.push_back(t.get());
    return t;
  };
  d.makeUpgradeTicker = [] { return std::make_unique<ostrel::settings::ManualTicker>(); };
  d.upgradeSnapshot = [] { return ostrel::link::UPGRADE_STATUS_T{}; };
  d.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
  return d;
}

// The camera the window is opened on.
inline ostrel::tree::SimpleNodeData Node(const char *camID, const QString &name = QString(),
                                         const QString &password = QString()) {
  ostrel::tree::SimpleNodeData node;
  node.name = name;
  node.camID = QString::fromLatin1(camID);
  node.password = password;
  return node;
}

}  // namespace xnv_test
