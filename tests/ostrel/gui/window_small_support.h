// What the small settings windows' widget tests share: a private shared model without a listener,
// the core's fakes, a hand-driven ticker the window creates, and replies injected as datagrams.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <memory>

#include "../model_test_support.h"
#include "../settings_fakes.h"
#include "gui_test_support.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "settings/core/ticker.h"

namespace window_small_test {

inline const QString kCam = QStringLiteral("123456789");
inline const QString kOtherCam = QStringLiteral("987654321");

// Records each emission of a signal carrying one text (or none).
class TextSpy {
 public:
  template <typename Sender, typename Signal>
  TextSpy(Sender *sender, Signal signal) {
    QObject::connect(sender, signal, &guard_, [this](const auto &...args) {
      if constexpr (sizeof...(args) == 0) {
        values_ << QString();
      } else {
        (values_ << ... << QString(args));
      }
    });
  }
  int count() const { return static_cast<int>(values_.size()); }
  QString at(int i) const { return values_.at(i); }

 private:
  QObject guard_;
  QStringList values_;
};

class Base : public ::testing::Test {
 protected:
  Base() {
    gui_test::App();
    ostrel::link::ResetSettingsBlocks();
    ostrel::link::ShareData::Options o;
    o.startListener = false;
    model = std::make_unique<ostrel::link::ShareData>(o);
  }
  // A window the test closed goes now, and an alert over it with it: the suite's next test runs
  // in this process, and an alert still up would make its first alert wait in the queue.
  void TearDown() override { settle(); }
  // A ticker factory whose tickers the test drives; `ticker` is the last one made.
  std::function<std::unique_ptr<ostrel::settings::Ticker>()> tickers() {
    return [this] {
      auto t = std::make_unique<ostrel::settings::ManualTicker>();
      ticker = t.get();
      return t;
    };
  }
  // A settings reply of `type` for `camID` (none when null) on window 6.
  void reply(uint8_t type, const QString &camID, int code, int reason = 0) {
    model_test::Reply r(type);
    r.U8(1, 6);
    if (!camID.isNull()) r.Text(2, camID.toUtf8());
    r.U8(9, static_cast<uint8_t>(code));
    if (reason != 0) r.U8(10, static_cast<uint8_t>(reason));
    model->handleDatagram(r.Bytes());
  }
  // Lets deferred deletions and posted events run.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
  // The one-button sheet open over `w`, if any.
  static QMessageBox *sheetOver(QWidget *w) {
    for (QMessageBox *b : w->findChildren<QMessageBox *>())
      if (b->isVisible()) return b;
    return nullptr;
  }

  std::unique_ptr<ostrel::link::ShareData> model;
  ostrel::settings::testing::FakeSettingsLink link;
  ostrel::settings::testing::ScriptedDialogs dialogs;
  ostrel::settings::ManualTicker *ticker = nullptr;
};

}  // namespace window_small_test
