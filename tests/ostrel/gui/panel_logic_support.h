// The settings panel with its real logic, offscreen: scripted dialogs, a recording engine link, a
// private shared model whose replies the test injects, manual ticks, keys for texts.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/panel_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/video_request_queue.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_tag.h"
#include "settings/panel/setting_panel_logic.h"

namespace ostrel::panel::testing {

using settings::testing::FakeSettingsLink;
using settings::testing::ScriptedDialogs;

// What the panel handed to the camera list, one line per call.
struct RecordingListDelegate : PanelListDelegate {
  // One string per delegate call, in call order; tests compare the whole list.
  std::vector<std::string> calls;
  QString owner;  // answered by both duplicate checks (null: the ID is free)
  // The node last passed to shouldAllowUpdateCamera, so tests can check the edit refers to the
  // harness node.
  PanelNode *lastNode = nullptr;

  QString shouldAllowAddingCamera(const QString &camID) override {
    calls.push_back("shouldAllowAddingCamera " + camID.toStdString());
    // A non-null owner is the name of the camera already holding the ID; the form test with owner
    // "Garage" shows it in the duplicate alert.
    return owner;
  }
  QString shouldAllowUpdateCamera(const QString &camID, PanelNode *node) override {
    calls.push_back("shouldAllowUpdateCamera " + camID.toStdString());
    lastNode = node;
    return owner;
  }
  void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                         PanelNode *node) override {
    // Ends in "add" or "edit", then "node" or "-" depending on whether a node was passed, so one
    // string captures all five arguments.
    calls.push_back("cameraInfoUpdated " + name.toStdString() + " " + camID.toStdString() + " " +
                    password.toStdString() + (isAdd ? " add" : " edit") + (node ? " node" : " -"));
  }
  void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) override {
    calls.push_back("addNewItemToCameraList " + name.toStdString() + " " + camID.toStdString() + " " +
                    password.toStdString());
  }
  void OneFieldInputWithNewString(const QString &text, const QString &, const QString &, int operation) override {
    calls.push_back("OneFieldInputWithNewString " + text.toStdString() + " " + std::to_string(operation));
  }
  void handleShowSetting() override { calls.push_back("handleShowSetting"); }
  void handleChangePasswordFromSetting(const QString &camName, const QString &camID,
                                       const QString &camPassword) override {
    calls.push_back("handleChangePasswordFromSetting " + camName.toStdString() + " " + camID.toStdString() + " " +
                    camPassword.toStdString());
  }
};

// The identity lookup: every text shows as its key, so expected alerts are written with the key
// constants.
inline QString Key(std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); }

struct LogicHarness {
  ScriptedDialogs dialogs;
  FakeSettingsLink link;
  settings::VideoRequestQueue queue;
  RecordingListDelegate list;
  std::unique_ptr<link::ShareData> model;
  // The log level the logic changes through env.toggleLogBit.
  uint32_t logLevel = 0;
  // Declared before the logic: the logic goes first (it stops the panel's poll on its way out).
  std::unique_ptr<SettingPanel> panel;
  std::unique_ptr<SettingPanelLogic> logic;
  std::shared_ptr<SimplePanelNode> node;

  // `engineLink`: requests go to that link instead of the recording one.
  explicit LogicHarness(int model_number = 30, int32_t features = 0, settings::SettingsLink *engineLink = nullptr,
                        settings::Lookup lookup = Key) {
    // The widgets' application object must exist before SettingPanel is built below.
    PanelApp();
    link::ShareData::Options o;
    // No listener: replies reach the model only through handleDatagram, which is how reply()
    // injects them.
    o.startListener = false;
    model = std::make_unique<link::ShareData>(o);
    PanelLogicEnv env;
    // Without an engine link, every request is recorded in `link`, where tests read `link.sent`
    // and `link.waits`.
    env.link = engineLink ? engineLink : static_cast<settings::SettingsLink *>(&link);
    env.model = model.get();
    env.dialogs = &dialogs;
    env.queue = &queue;
    env.lookup = lookup;
    env.language = [] { return QStringLiteral("en"); };
    // XOR turns one bit on or off and returns the new level; for example, 0x8210F toggled twice by
    // the same bit is 0x8210F again.
    env.toggleLogBit = [this](uint32_t bit) { return logLevel ^= bit; };
    logic = std::make_unique<SettingPanelLogic>(env);
    PanelEnv penv;
    penv.lookup = Key;
    // Each panel poll gets a ManualTicker, so time moves only when tick() is called.
    penv.makeTicker = [] { return std::make_unique<ManualTicker>(); };
    panel = std::make_unique<SettingPanel>(logic.get(), std::move(penv));
    panel->resize(725, 664);
    // Attaching needs the panel built, and the delegate is set before any form is used.
    logic->attach(panel.get());
    logic->setDelegate(&list);
    node = std::make_shared<SimplePanelNode>();
    node->name_ = "Front door";
    node->camID_ = "123456789";
    node->password_ = QString("pw");
    node->camModel_ = model_number;
    node->features_ = features;
    // Every harness starts on the same camera: nine-digit ID 123456789, password "pw", and the
    // given model and features.
    panel->setNodeData(node);
    // The night-mode and settings records are globals. Clearing them keeps one harness's replies
    // from showing up in the next.
    std::memset(link::night_model_settings, 0, sizeof link::night_model_settings);
    link::gIPCSettings_ipad[link::kSettingsChannel].clear();
  }
  ~LogicHarness() { logic.reset(); }

  PanelControls &c() { return panel->controls(); }
  // The static_cast holds because makeTicker above only ever makes ManualTickers.
  ManualTicker &ticker() { return static_cast<ManualTicker &>(panel->poll().ticker()); }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) ticker().tick();
  }
  // A settings reply for the panel's camera on the settings window.
  void reply(model_test::Reply r) { model->handleDatagram(r.Bytes()); }
  // Code 0 is an accepted reply. The login tests pass 1 with a reason in variable 10 to make a
  // refusal.
  static model_test::Reply For(uint8_t type, uint8_t code = 0, const QByteArray &camID = "123456789") {
    model_test::Reply r(type);
    r.U8(1, 6).Text(2, camID).U8(9, code);
    return r;
  }
  // Logs in with the given fields and answers 139 with code 0.
  void login(const QString &user = "admin", const QString &password = "secret") {
    dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{user, password});
    panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
    reply(For(139));
    tick();
  }
  // Calls the logic's handler directly, without a mouse click through the widget.
  void clickField(QWidget *field) { logic->textFiledClicked(field); }
  void press(QAbstractButton *b) { logic->settingViewButtonClicked(b); }
  // The y of the spec frame, the coordinate the expected layouts are written in.
  double y(QWidget *w) { return specFrame(w).y; }
};

}  // namespace ostrel::panel::testing
