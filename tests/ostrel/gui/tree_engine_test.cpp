// The camera list against a fake engine on 127.0.0.1 in the test's own network namespace, through
// the real engine link and shared model: the start's model-ID query (its records byte for byte,
// split at 600 cameras) and the supported-types chain, one request at a time in leaf order with
// empty credentials, each answer stored on the camera it names.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTreeView>
#include <chrono>
#include <memory>

#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/requests.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_ports.h"
#include "ostrel/tree_fakes.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::tree;
namespace replies = peer::replies;
using peer::EngineRequest;
using peer::ScriptedReply;
namespace lk = ostrel::link;

constexpr uint16_t kModelQuery = 19;
constexpr uint16_t kSupportedTypes = 88;

// The text of the nth TLV `var` of a request, without its closing NUL.
std::string TextAt(const EngineRequest &r, uint16_t var, size_t nth) {
  const peer::EngineTlv *t = r.Find(var, nth);
  if (t == nullptr) return "<none>";
  std::string s(t->value.begin(), t->value.end());
  return s.substr(0, s.find('\0'));
}

using tree_test::NullWall;

class TreeLinkEngine : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    ASSERT_TRUE(dir_.isValid());
    lk::ResetLinkState();
    lk::ResetSettingsBlocks();
    lk::ResetWaits();
    const lk::LinkConfig config;
    engine_ = std::make_unique<peer::FakeEngine>(peer::FakeEngineOptions{config.engine_port, config.viewer_port});
    ASSERT_TRUE(engine_->start());
    ASSERT_EQ(lk::InitOSR(config), 0);
    CameraListController::Ports p;
    p.wall = &wall_;
    p.engine = &link_engine_;
    p.shareData = lk::ShareData::instance();
    p.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
    list_ = std::make_unique<CameraListController>(p);
    list_->initCameraList();
  }
  void TearDown() override {
    list_.reset();
    lk::StopOSR();
    if (engine_) engine_->stop();
    DataFolders::TearDown();
  }
  TreeNode *Add(const QString &name, const QString &id, TreeNode *in = nullptr, bool folder = false) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
    d.container = folder;
    d.camID = id;
    TreeNode *parent = in != nullptr ? in : list_->tree()->cameraList();
    return list_->tree()->insert({parent, parent->childCount()}, d);
  }
  std::optional<EngineRequest> Wait(uint16_t type, size_t nth = 0) {
    std::optional<EngineRequest> got;
    gui_test::WaitFor([&] { return (got = engine_->WaitRequest(type, 0ms, nth)).has_value(); }, 5000);
    return got;
  }
  size_t Count(uint16_t type) const {
    size_t n = 0;
    for (const EngineRequest &r : engine_->requests()) n += r.type == type;
    return n;
  }
  // Everything the viewer sent before has reached the fake engine (one socket, one order).
  void Barrier() {
    const size_t before = Count(15);
    ASSERT_GE(lk::AutoSearchRequest(), 0);
    ASSERT_TRUE(Wait(15, before).has_value());
  }

  QTemporaryDir dir_;
  std::unique_ptr<peer::FakeEngine> engine_;
  NullWall wall_;
  LinkTreeEngine link_engine_;
  std::unique_ptr<CameraListController> list_;
};

TEST_F(TreeLinkEngine, StartQueriesTheModelIdsThenOneCameraAtATime) {
  TreeNode *porch = Add(QStringLiteral("porch"), QStringLiteral("111111111"));
  TreeNode *garden = Add(QStringLiteral("garden"), QString(), nullptr, true);
  TreeNode *shed = Add(QStringLiteral("shed"), QStringLiteral("222222222"), garden);
  // Each camera answers with bits of its own; the chain asks the next one only after an answer.
  engine_->on(kSupportedTypes, [](const EngineRequest &r) {
    const std::string id = r.Text(2).value_or("");
    // Setting types 51 (SD card), 75 (night mode) and 74 (speaker).
    replies::SettingsValues types;
    if (id == "111111111")
      types.SupportedType(51);
    else
      types.SupportedType(75).SupportedType(74);
    return std::vector<ScriptedReply>{{replies::SettingsReply(89, id, types), 100ms}};
  });
  list_->scheduleStartQueries();

  const auto query = Wait(kModelQuery);
  ASSERT_TRUE(query.has_value());
  // Header (6 bytes), the window (TLV 1), the two 12-byte records, the closing TLV.
  const peer::Bytes records(query->raw.begin() + 9, query->raw.end() - 3);
  const std::string expected = std::string("\x02\x0a") + "111111111" + '\0' + "\x02\x0a" + "222222222" + '\0';
  EXPECT_EQ(records, peer::Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(query->U8(1), 6);

  const auto first = Wait(kSupportedTypes, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Text(2), std::optional<std::string>("111111111"));
  const auto second = Wait(kSupportedTypes, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Text(2), std::optional<std::string>("222222222"));
  for (const EngineRequest *r : {&*first, &*second}) {
    // The admin name (14) and password (15) travel, empty.
    ASSERT_EQ(r->Count(14), 1u);
    ASSERT_EQ(r->Count(15), 1u);
    EXPECT_EQ(TextAt(*r, 14, 0), "");
    EXPECT_EQ(TextAt(*r, 15, 0), "");
  }
  ASSERT_TRUE(gui_test::WaitFor([&] { return shed->data.supported_features != 0; }, 5000));
  EXPECT_EQ(porch->data.supported_features, 0x10);
  EXPECT_EQ(shed->data.supported_features, 0x804);
  Barrier();
  EXPECT_EQ(Count(kSupportedTypes), 2u) << "the chain rests once every camera has its bits";
  EXPECT_EQ(Count(kModelQuery), 1u);
}

TEST_F(TreeLinkEngine, SevenHundredCamerasGoOutInTwoModelIdDatagrams) {
  for (int i = 0; i < 700; ++i) Add(QStringLiteral("cam %1").arg(i), QStringLiteral("%1").arg(100000000 + i));
  list_->sendQueryingForCamIDsWithTLVData();
  const auto a = Wait(kModelQuery, 0);
  const auto b = Wait(kModelQuery, 1);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->Count(2), 600u);
  EXPECT_EQ(b->Count(2), 100u);
  EXPECT_EQ(TextAt(*a, 2, 0), "100000000");
  EXPECT_EQ(TextAt(*a, 2, 599), "100000599");
  EXPECT_EQ(TextAt(*b, 2, 0), "100000600");
  EXPECT_EQ(TextAt(*b, 2, 99), "100000699");
  EXPECT_LE(a->raw.size(), 8192u);
}

// A LAN search answer rebuilds the search folder, sorted, keeping only well-formed records; a
// status answer marks the stored camera online and gives it its model.
TEST_F(TreeLinkEngine, SearchAndStatusAnswersReachTheTree) {
  TreeNode *porch = Add(QStringLiteral("porch"), QStringLiteral("111111111"));
  list_->setShowCameraList(false);
  Add(QStringLiteral("stale"), QStringLiteral("555555555"), list_->tree()->autoSearchList());
  auto record = [](const char *id, const char *ip) {
    replies::LanSearchEntry e;
    e.cam_id = id;
    e.ip = ip;
    e.model_name = "M";
    e.model_id = 44;
    e.function_version = 68;
    e.function_usage = 17;
    return replies::LanSearchRecord(e);
  };
  // The last record's five-digit ID is one the engine never writes: the list must drop it.
  engine_->send({replies::LanSearch({record("333333333", "10.0.0.3"), record("123456789", "10.0.0.1"),
                                     "12345-10.0.0.9-M-80-1-44-68-17- 0 0 0 0 0 0 0"})});
  TreeNode *folder = list_->tree()->autoSearchList();
  ASSERT_TRUE(gui_test::WaitFor([&] { return folder->childCount() == 2; }, 5000));
  EXPECT_EQ(folder->child(0)->data.camID, QStringLiteral("123456789"));
  EXPECT_EQ(folder->child(0)->data.camIP, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(folder->child(1)->data.camID, QStringLiteral("333333333"));
  EXPECT_EQ(folder->child(1)->data.camIP, QStringLiteral("10.0.0.3"));
  EXPECT_EQ(list_->widget()->model()->rowCount(list_->model()->indexOf(folder)), 2);

  ASSERT_FALSE(porch->data.isOnline);
  replies::CameraStatus status;
  status.cam_id = "111111111";
  status.model_id = 5;
  engine_->send({replies::Status(status)});
  ASSERT_TRUE(gui_test::WaitFor([&] { return porch->data.isOnline; }, 5000));
  EXPECT_EQ(porch->data.camModel, 5);
}

}  // namespace
