// Pan/tilt without widgets: command codes, the point mask, stay-time rules, reply contents and
// the patrol poll against a real reply store with a ticked clock.
#include <gtest/gtest.h>

#include "app/pan_tilt_logic.h"

namespace ostrel::app {
namespace {

TEST(MainwinPanTilt, DirectionTagsToMotorCodes) {
  const int want[] = {5, 6, 7, 8, 9};
  for (int tag = 0; tag < 5; ++tag) EXPECT_EQ(motorCommandForTag(tag), want[tag]);
  EXPECT_EQ(motorCommandForTag(-1), -1);
  EXPECT_EQ(motorCommandForTag(5), -1);
  EXPECT_STREQ(directionEnabledImage(3), "control_left_btn.png");
  EXPECT_EQ(directionEnabledImage(9), nullptr);
}

TEST(MainwinPanTilt, PatrolMask) {
  EXPECT_EQ(patrolTicks(21), (PatrolTicks{true, false, true, false, true}));
  EXPECT_EQ(patrolMask({false, false, false, false, false}), 0);
  EXPECT_EQ(patrolMask({true, false, true, false, true}), 21);
  EXPECT_EQ(patrolMask({false, false, false, false, true}), 16);
  for (int m = 0; m < 32; ++m) EXPECT_EQ(patrolMask(patrolTicks(m)), m);
}

TEST(MainwinPanTilt, StayTime) {
  struct {
    const char *text;
    bool typable;
    StayTimeCheck save;
  } rows[] = {
      {"", true, StayTimeCheck::Empty},      {"5", true, StayTimeCheck::TooShort},
      {"6", true, StayTimeCheck::Ok},        {"05", true, StayTimeCheck::TooShort},
      {"99", true, StayTimeCheck::Ok},       {"100", false, StayTimeCheck::Ok},
      {"1a", false, StayTimeCheck::TooShort}, {"-7", false, StayTimeCheck::TooShort},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(stayTimePartialValid(QString::fromLatin1(r.text)), r.typable);
    if (r.typable) {
      EXPECT_EQ(checkStayTime(QString::fromLatin1(r.text)), r.save);
    }
  }
}

link::SettingsReply reply(int type, QVariantMap values) {
  link::SettingsReply r;
  r.msgType = type;
  r.window = 2;
  r.camID = QStringLiteral("123456789");
  r.values = std::move(values);
  return r;
}

TEST(MainwinPanTilt, ReplyContents) {
  QVariantMap all{{"patrol_points", 21}, {"patrol_stayTime", 12}};
  for (int n = 1; n <= 5; ++n) all[QStringLiteral("pos%1_coordinate").arg(n)] = QStringLiteral("(%1,%1)").arg(n);
  const PatrolWindowContent read = patrolContentFor(reply(36, all));
  EXPECT_TRUE(read.show);
  EXPECT_EQ(read.stayTime, QStringLiteral("12"));
  EXPECT_EQ(read.ticks, patrolTicks(21));
  EXPECT_EQ(read.titles[4], QStringLiteral("(5,5)"));

  QVariantMap set = all;
  set["patrol_points"] = 2;
  const PatrolWindowContent one = patrolContentFor(reply(34, set));
  EXPECT_FALSE(one.show);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(one.titles[n].has_value(), n == 2) << n;
  EXPECT_EQ(one.titles[2], QStringLiteral("(3,3)"));
  for (int bad : {-1, 5, 1000}) {
    set["patrol_points"] = bad;
    const PatrolWindowContent none = patrolContentFor(reply(34, set));
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(none.titles[n].has_value()) << bad;
  }
}

class MainwinPatrolPoll : public ::testing::Test {
 protected:
  PatrolPoll poll{{
      [this](int type) { return store.begin(QStringLiteral("123456789"), {type}, 2); },
      [this] {
        if (linkSays != link::kMotorNotAllowed) sendTicks.push_back(now);
        return linkSays;
      },
      [this](const link::SettingsTicket &t) { return store.replyFor(t); },
  }};
  link::ReplyStore store;
  std::vector<int> sendTicks;
  int now = 0;
  int linkSays = 42;  // the engine link's result: the request's size, or kMotorNotAllowed

  PatrolPoll::Outcome advance() {
    ++now;
    return poll.tick();
  }
};

TEST_F(MainwinPatrolPoll, NoReplySendsFourTimesThenTimesOut) {
  poll.start(true);
  PatrolPoll::Outcome o = PatrolPoll::Outcome::Pending;
  while (o == PatrolPoll::Outcome::Pending) o = advance();
  EXPECT_EQ(o, PatrolPoll::Outcome::TimedOut);
  EXPECT_EQ(now, 30);
  EXPECT_EQ(sendTicks, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Idle);
}

// The engine link sent nothing, for the camera does not allow motor control: no answer can come,
// so there is nothing to wait for, resend or time out; a later start that goes out waits again.
TEST_F(MainwinPatrolPoll, ARequestTheLinkDidNotSendIsRefusedAtOnce) {
  for (bool read : {true, false}) {
    SCOPED_TRACE(read);
    linkSays = link::kMotorNotAllowed;
    EXPECT_EQ(poll.start(read), PatrolPoll::Outcome::Refused);
    EXPECT_FALSE(poll.active());
    EXPECT_EQ(poll.sends(), 0);
    EXPECT_EQ(advance(), PatrolPoll::Outcome::Idle);
    EXPECT_TRUE(sendTicks.empty());
  }
  linkSays = 42;
  EXPECT_EQ(poll.start(true), PatrolPoll::Outcome::Pending);
  EXPECT_TRUE(poll.active());
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Pending);
  EXPECT_EQ(sendTicks, (std::vector<int>{2, 3}));
}

TEST_F(MainwinPatrolPoll, AnswerStopsTheResends) {
  poll.start(true);
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Pending);  // resend at 1
  // As the engine sends it: the settings without a result variable.
  store.publish(reply(36, {{"patrol_points", 1}, {"patrol_stayTime", 9}}));
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Answered);
  EXPECT_EQ(sendTicks, (std::vector<int>{0, 1}));
  ASSERT_TRUE(poll.reply().has_value());
  EXPECT_EQ(poll.reply()->msgType, 36);
}

TEST_F(MainwinPatrolPoll, ForeignStaleAndFailedReplies) {
  store.publish(reply(36, {{"responseCode_i", 0}}));  // before the request: stale
  poll.start(true);
  store.publish(reply(40, {{"responseCode_i", 0}}));  // another type
  link::SettingsReply other = reply(36, {{"responseCode_i", 0}});
  other.camID = QStringLiteral("987654321");  // another camera
  store.publish(other);
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Pending);
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Pending);
  store.publish(reply(36, {{"responseCode_i", 3}}));
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Failed);

  // A set command waits for 34 only, without resends; the engine's answer carries no result
  // variable and is an answer; one that carries a failure fails.
  sendTicks.clear();
  poll.start(false);
  store.publish(reply(36, {{"responseCode_i", 0}}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(advance(), PatrolPoll::Outcome::Pending);
  EXPECT_EQ(sendTicks.size(), 1u);
  store.publish(reply(34, {{"patrol_points", 2}, {"pos3_coordinate", "(30,40)"}}));
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Answered);
  poll.start(false);
  store.publish(reply(34, {{"patrol_points", 2}, {"responseCode_i", 1}}));
  EXPECT_EQ(advance(), PatrolPoll::Outcome::Failed);
}

}  // namespace
}  // namespace ostrel::app
