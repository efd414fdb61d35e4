// Replies reach the request that asked: tickets against stale, foreign and unrelated replies.
#include <gtest/gtest.h>

#include "link/share_data.h"
#include "model_test_support.h"

using namespace ostrel::link;
using model_test::Reply;

namespace {

class ReplyRouting : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
  }
  void TearDown() override {
    model_.reset();
    DataFolders::TearDown();
  }
  void Send(uint8_t type, const char *camID, uint8_t window = 6) {
    Reply r(type);
    r.U8(1, window);
    if (camID != nullptr) r.Text(2, camID);
    r.U8(9, 0);
    model_->handleDatagram(r.Bytes());
  }
  std::unique_ptr<ShareData> model_;
};

constexpr char kA[] = "123456789";
constexpr char kB[] = "987654321";

TEST_F(ReplyRouting, OnlyTheRightReplySatisfiesTheTicket) {
  Send(97, kA);  // from before the ticket
  EXPECT_FALSE(model_->AnySettingsData().isEmpty());
  const SettingsTicket ticket = model_->beginSettingsExchange(QString::fromLatin1(kA), {97});
  EXPECT_TRUE(model_->AnySettingsData().isEmpty());
  EXPECT_FALSE(model_->replyFor(ticket));

  Send(97, kB);   // another camera
  Send(129, kA);  // another request of this camera
  Send(89, kA);   // an unrelated supported-types reply
  EXPECT_FALSE(model_->replyFor(ticket));

  Send(97, kA);
  std::optional<SettingsReply> r = model_->replyFor(ticket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->msgType, 97);
  EXPECT_EQ(r->camID, QString::fromLatin1(kA));
  EXPECT_EQ(r->values.value(QStringLiteral("responseCode_i")).toInt(), 0);

  // Later foreign replies do not hide it from the poll.
  Send(89, kB);
  Send(97, kB);
  r = model_->replyFor(ticket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->camID, QString::fromLatin1(kA));
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("msgType_i")).toInt(), 97);
}

TEST_F(ReplyRouting, RepliesWithoutCameraMatchOnTypeAndWindow) {
  const SettingsTicket ticket = model_->beginSettingsExchange(QString::fromLatin1(kA), {40}, 6);
  Send(40, nullptr, 0);  // night-mode reply for another window
  Send(42, nullptr, 6);  // the write's reply, not the read's
  EXPECT_FALSE(model_->replyFor(ticket));
  Send(40, nullptr, 6);
  ASSERT_TRUE(model_->replyFor(ticket));

  // A reply naming a camera never satisfies a ticket of another, whatever its window.
  const SettingsTicket other = model_->beginSettingsExchange(QString::fromLatin1(kB), {40}, 6);
  Send(40, kA, 6);
  EXPECT_FALSE(model_->replyFor(other));
}

TEST_F(ReplyRouting, AWriteTicketAcceptsEitherOfItsReplies) {
  const SettingsTicket ticket = model_->beginSettingsExchange(QString::fromLatin1(kA), {127, 103});
  Send(103, kA);
  std::optional<SettingsReply> r = model_->replyFor(ticket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->msgType, 103);
}

TEST_F(ReplyRouting, OldRepliesAgeOut) {
  const SettingsTicket ticket = model_->beginSettingsExchange(QString::fromLatin1(kA), {97});
  Send(97, kA);
  for (size_t i = 0; i < ReplyStore::kHistory; ++i) Send(89, kB);
  EXPECT_FALSE(model_->replyFor(ticket));
}

}  // namespace
