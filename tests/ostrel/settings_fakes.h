// Fakes of the settings core for the settings tests: scripted user answers (ScriptedDialogs) and
// an engine link that records each request with the block fields its builder reads and keeps
// the result waits for the test to answer (FakeSettingsLink). Replies of the reply store are
// injected into a real ShareData (model_test::Reply and ShareData::handleDatagram).
//
// Shared by the settings helpers' tests: add to this file only by small appended edits.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/settings_blocks.h"
#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"

namespace ostrel::settings::testing {

// ---------------------------------------------------------------------------------------------
// Dialogs answered from a script. Every dialog shown is recorded in `shown` as "kind: text".
// Answers are taken in order; with none left a question is answered "cancel" and a prompt is
// cancelled. Answers are given at once (inside the call) unless `holdAnswers` is set: then each
// answer waits in `held` until answerHeld() runs it.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "alert", "confirm", "credentials", "key", "progress"
    QString text;
  };
  // The fields a credentials prompt is answered with; nullopt = "cancel".
  struct CredentialFields {
    QString user;
    QString password;
  };

  class FakeProgress : public ProgressWindow {
   public:
    QString message, informative;
    int percent = -1;
    bool barHidden = false;
    bool open = true;
    std::function<void()> dismissed;
    void setMessage(const QString &t) override { message = t; }
    void setInformativeText(const QString &t) override { informative = t; }
    void setPercentage(int p) override { percent = p; }
    void hideBar() override { barHidden = true; }
    void close() override { open = false; }
    bool isOpen() const override { return open; }
    // The user presses the window's button.
    void dismiss() {
      open = false;
      if (auto d = dismissed) d();
    }
  };

  std::vector<Shown> shown;
  std::deque<bool> confirmAnswers;
  std::deque<std::optional<CredentialFields>> credentialAnswers;
  std::deque<std::optional<QString>> keyAnswers;
  bool holdAnswers = false;
  std::deque<std::function<void()>> held;
  std::shared_ptr<FakeProgress> lastProgress;

  // The texts of the alerts, in order.
  QStringList alerts() const {
    QStringList out;
    for (const Shown &s : shown)
      if (s.kind == "alert") out << s.text;
    return out;
  }
  // Runs the oldest held answer; false when none.
  bool answerHeld() {
    if (held.empty()) return false;
    auto f = std::move(held.front());
    held.pop_front();
    f();
    return true;
  }

  void alert(const QString &text, std::function<void()> done = {}) override {
    shown.push_back({"alert", text});
    answer([done = std::move(done)] {
      if (done) done();
    });
  }
  void confirm(const Question &q, std::function<void(bool)> done) override {
    shown.push_back({"confirm", q.message});
    bool ok = false;
    if (!confirmAnswers.empty()) {
      ok = confirmAnswers.front();
      confirmAnswers.pop_front();
    }
    answer([done = std::move(done), ok] {
      if (done) done(ok);
    });
  }
  void credentials(const QString &message, std::function<void(std::optional<Credentials>)> done) override {
    shown.push_back({"credentials", message});
    std::optional<Credentials> c;
    if (!credentialAnswers.empty()) {
      if (credentialAnswers.front())
        c = Credentials::fromFields(credentialAnswers.front()->user, credentialAnswers.front()->password);
      credentialAnswers.pop_front();
    }
    answer([done = std::move(done), c] {
      if (done) done(c);
    });
  }
  void keyPrompt(const QString &message, std::function<void(std::optional<QString>)> done) override {
    shown.push_back({"key", message});
    std::optional<QString> k;
    if (!keyAnswers.empty()) {
      k = keyAnswers.front();
      keyAnswers.pop_front();
    }
    answer([done = std::move(done), k] {
      if (done) done(k);
    });
  }
  std::shared_ptr<ProgressWindow> progress(const QString &message, const QString &,
                                           std::function<void()> dismissed) override {
    shown.push_back({"progress", message});
    lastProgress = std::make_shared<FakeProgress>();
    lastProgress->message = message;
    lastProgress->dismissed = std::move(dismissed);
    return lastProgress;
  }

 private:
  void answer(std::function<void()> f) {
    if (holdAnswers) held.push_back(std::move(f));
    else f();
  }
};

// ---------------------------------------------------------------------------------------------
// The video record's fields a video write copies, as plain values.
struct VideoRecordFields {
  uint8_t frame_rate = 0;
  uint16_t bandwidth = 0;
  uint16_t width = 0, height = 0;  // from the big-endian bytes
  uint8_t width_be[2] = {0, 0}, height_be[2] = {0, 0};
  uint8_t microphone = 0, auto_mode = 0, place = 0, frequency = 0, led_mode = 0, brightness = 0, motion = 0, osd = 0;
  uint8_t remote_motor_control = 0, preference_present = 0, preference = 0, flip_present = 0, flip = 0;
  uint8_t low_light_present = 0, low_light = 0, colour = 0, sharpness_present = 0, sharpness = 0;

  static VideoRecordFields of(const link::IPC_CHANNEL_SETTINGS_T &r) {
    VideoRecordFields f;
    f.frame_rate = r.frame_rate;
    f.bandwidth = r.bandwidth;
    f.width = r.videoWidth();
    f.height = r.videoHeight();
    std::memcpy(f.width_be, r.width_be, 2);
    std::memcpy(f.height_be, r.height_be, 2);
    f.microphone = r.microphone.load();
    f.auto_mode = r.auto_mode;
    f.place = r.place;
    f.frequency = r.frequency;
    f.led_mode = r.led_mode;
    f.brightness = r.brightness;
    f.motion = r.motion;
    f.osd = r.osd;
    f.remote_motor_control = r.remote_motor_control;
    f.preference_present = r.preference_present;
    f.preference = r.preference;
    f.flip_present = r.flip_present;
    f.flip = r.flip;
    f.low_light_present = r.low_light_present;
    f.low_light = r.low_light;
    f.colour = r.colour;
    f.sharpness_present = r.sharpness_present;
    f.sharpness = r.sharpness;
    return f;
  }
};

// An engine link that sends nothing: each request is recorded with a copy of every settings
// block as the builder would read it at that moment; result waits stay pending until the test
// answers them (answer()) or times them out (timeOut()), as the link would.
class FakeSettingsLink : public SettingsLink {
 public:
  struct Sent {
    SettingsRequest request;
    int messageType = -1;
    uint8_t nightMode[9] = {};
    link::OTHER_SETTINGS_ADMIN_T admin{};
    link::OTHER_SETTINGS_NETWORK_T network{};
    link::OTHER_SETTINGS_SCHEDULE_T schedule{};
    link::OTHER_SETTINGS_CLOUD_T cloud{};
    VideoRecordFields video;
  };
  struct Wait {
    uint64_t id = 0;
    std::vector<uint8_t> types;
    int window = -1;
    std::function<void(int)> done;
  };

  std::vector<Sent> sent;
  std::vector<Wait> waits;  // pending, oldest first
  // What send() returns (bytes sent; -1 plays a link that is down).
  int sendResult = 64;
  // Runs after each request is recorded (a test may inject the reply here).
  std::function<void(const SettingsRequest &)> onSend;

  int send(const SettingsRequest &request) override {
    Sent s;
    s.request = request;
    s.messageType = request.messageType();
    std::memcpy(s.nightMode, link::night_model_settings, sizeof s.nightMode);
    s.admin = link::gOtherSettings_admin;
    s.network = link::gOtherSettings_network;
    s.schedule = link::gOtherSettings_schedule;
    s.cloud = link::gOtherSettings_cloud;
    s.video = VideoRecordFields::of(link::gIPCSettings_ipad[link::kSettingsChannel]);
    sent.push_back(s);
    if (onSend) onSend(request);
    return sendResult;
  }
  uint64_t waitForResult(const std::vector<uint8_t> &types, int window, std::function<void(int)> done) override {
    waits.push_back(Wait{next_id_, types, window, std::move(done)});
    return next_id_++;
  }
  bool cancelWait(uint64_t id) override {
    auto it = std::find_if(waits.begin(), waits.end(), [id](const Wait &w) { return w.id == id; });
    if (it == waits.end()) return false;
    waits.erase(it);
    return true;
  }

  // Ends the oldest wait for `type` with `value`, as the link does when that reply has been
  // applied. False when no wait is pending for it (the result is then lost, as in the link).
  bool answer(uint8_t type, int value) {
    auto it = std::find_if(waits.begin(), waits.end(), [type](const Wait &w) {
      return std::find(w.types.begin(), w.types.end(), type) != w.types.end();
    });
    if (it == waits.end()) return false;
    auto done = std::move(it->done);
    waits.erase(it);
    if (done) done(value);
    return true;
  }
  // Ends the oldest pending wait with -1, as the link's time-out does.
  bool timeOut() {
    if (waits.empty()) return false;
    auto done = std::move(waits.front().done);
    waits.erase(waits.begin());
    if (done) done(-1);
    return true;
  }
  // Drops every pending wait without calling it, as the link's stop does.
  void dropWaits() {
    std::vector<Wait> gone;
    gone.swap(waits);
    // Their callbacks die here, after `waits` is whole again: a dropped wait may lead to a new one.
  }
  // Message types sent, in order.
  std::vector<int> types() const {
    std::vector<int> out;
    for (const Sent &s : sent) out.push_back(s.messageType);
    return out;
  }

 private:
  uint64_t next_id_ = 1;
};

}  // namespace ostrel::settings::testing
