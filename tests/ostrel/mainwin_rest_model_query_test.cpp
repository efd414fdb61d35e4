// The stored cameras' model-ID query: the shared model reads the IDs before the engine link runs;
// once the link is connected, the waiting query reaches the engine's port as request 19.
#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <vector>

#include "app/model_id_query.h"
#include "link/plist_file.h"
#include "link/share_data.h"
#include "link_harness.h"
#include "model_test_support.h"

namespace {

using ostrel::link::ShareData;
using namespace linktest;

class MainwinRestModelQuery : public model_test::DataFolders {
 protected:
  // id_array.plist with `ids`, as an earlier run of the viewer left it.
  void StoreIds(const std::vector<std::string> &ids) {
    ostrel::plist::Array a;
    for (const std::string &id : ids) a.emplace_back(id);
    QDir().mkpath(docs());
    ASSERT_TRUE(ostrel::plist::writeFileAtomic(docs() + QStringLiteral("/id_array.plist"), ostrel::plist::Value(a)));
  }
  std::unique_ptr<ShareData> Model() {
    ShareData::Options o;
    o.startListener = false;
    return std::make_unique<ShareData>(o);
  }
  // The camera records of a request 19 datagram (after marker, length, version, type and TLV 1;
  // before the end TLV).
  static Bytes Records(const Bytes &d) {
    if (d.size() < 12) return {};
    return Bytes(d.begin() + 9, d.end() - 3);
  }
  static Bytes RecordOf(const std::string &id) {
    Bytes r{2, 10};
    for (char c : id) r.push_back(static_cast<uint8_t>(c));
    r.push_back(0);
    return r;
  }
};

TEST_F(MainwinRestModelQuery, WaitingQueryGoesOutOnceTheLinkIsConnected) {
  // "12345" is no camera ID: it gets no record.
  StoreIds({"123456789", "12345", "001234567"});
  auto model = Model();
  ASSERT_EQ(model->pendingModelIdQuery().size(), 24) << "two records wait for the link";

  LinkHarness link;
  Capture engine(link.config.engine_port);
  ASSERT_TRUE(engine.ok());
  ASSERT_EQ(link.start(), 0);
  EXPECT_TRUE(engine.idle()) << "nothing goes out before the sender is connected";

  ostrel::app::connectModelIdQuery(*model);
  const Bytes got = engine.next();
  ASSERT_EQ(got.size(), 36u) << ToHex(got);
  EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 9)), "AB CD 00 20 01 13 01 01 06");
  Bytes want = RecordOf("123456789");
  const Bytes second = RecordOf("001234567");
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Records(got), want);
  EXPECT_EQ(ToHex(Bytes(got.end() - 3, got.end())), "FE 01 00");
  EXPECT_TRUE(model->pendingModelIdQuery().isEmpty());
  EXPECT_TRUE(engine.idle()) << "the query goes out once";
}

TEST_F(MainwinRestModelQuery, SevenHundredCamerasTakeTwoDatagramsInListOrder) {
  std::vector<std::string> ids;
  Bytes want;
  for (int i = 0; i < 700; ++i) {
    ids.push_back(std::to_string(100000000 + i));
    const Bytes r = RecordOf(ids.back());
    want.insert(want.end(), r.begin(), r.end());
  }
  StoreIds(ids);
  auto model = Model();

  LinkHarness link;
  Capture engine(link.config.engine_port);
  ASSERT_TRUE(engine.ok());
  ASSERT_EQ(link.start(), 0);
  ostrel::app::connectModelIdQuery(*model);
  const Bytes first = engine.next();
  const Bytes second = engine.next();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_LE(first.size(), 8192u) << "the engine reads 8,192 bytes of a request";
  Bytes joined = Records(first);
  const Bytes tail = Records(second);
  joined.insert(joined.end(), tail.begin(), tail.end());
  EXPECT_EQ(joined, want) << "every camera once, in list order";
  EXPECT_TRUE(engine.idle());
}

TEST_F(MainwinRestModelQuery, NoStoredCamerasSendNothing) {
  auto model = Model();
  LinkHarness link;
  Capture engine(link.config.engine_port);
  ASSERT_TRUE(engine.ok());
  ASSERT_EQ(link.start(), 0);
  ostrel::app::connectModelIdQuery(*model);
  EXPECT_TRUE(engine.idle());
  EXPECT_TRUE(model->pendingModelIdQuery().isEmpty());
}

}  // namespace
