// The engine's door to the viewer, through its own loop: requests are taken only from the viewer's
// socket (127.0.0.1 at the viewer port the engine was given); from any other socket a request is
// dropped before any of it is applied and counted. And of what a request carries, the media port
// (variable 8) counts only in a request that starts a play: no other moves a window's stream.
//
// The engine runs in-process without threads on the SD-card fixture: window 0 holds an SD-card
// connection (its media slot talks to the camera socket on 127.0.0.2) and streams to port 45678.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "local_message.h"
#include "wsqc/integration/sdcard_fixture.h"

namespace sd_test {
namespace {

constexpr char kCamText[] = "123045256";
constexpr uint16_t kNamedPort = 47001;

// What a request could change of a window.
struct DoorWindowView {
  uint16_t media_port = 0, req_port = 0;
  uint32_t req_ip = 0;
  int req_sockfd = 0;
  uint8_t win_mode = 0, win_flags = 0, job_flags = 0;
  std::array<const SOCKFD_INFO_NAME *, 6> slots{};
  std::array<uint8_t, 6> states{};
  std::array<uint8_t, 3> cam_id{};
  std::array<uint8_t, 4> osr_id{};
  bool operator==(const DoorWindowView &) const = default;
};

DoorWindowView DoorViewOf(int window) {
  const INTERNAL_SOCK_T &w = windowInfo[window];
  DoorWindowView v;
  v.media_port = w.media_port;
  v.req_port = ntohs(w.req_addr.sin_port);
  v.req_ip = w.req_addr.sin_addr.s_addr;
  v.req_sockfd = w.req_sockfd;
  v.win_mode = w.win_mode;
  v.win_flags = w.win_flags;
  v.job_flags = w.job_flags;
  for (size_t k = 0; k < v.slots.size(); ++k) {
    v.slots[k] = w.sock_info[k];
    v.states[k] = w.sock_info[k] != nullptr ? w.sock_info[k]->state : 0;
  }
  memcpy(v.cam_id.data(), w.cam_id, 3);
  memcpy(v.osr_id.data(), w.osr_ids[0], 4);
  return v;
}

// A request naming the window and, when `media_port` is not 0, a media port.
peer::LocalMessageWriter DoorRequest(uint8_t type, uint8_t window, uint16_t media_port) {
  peer::LocalMessageWriter w(type);
  w.Add(1, 1, window);
  if (media_port != 0) w.Add(8, 2, media_port);
  return w;
}
// A play of the camera at its LAN address (no lookup), as the viewer sends it.
peer::LocalMessageWriter DoorPlayRequest(uint8_t type, uint8_t window, uint16_t media_port) {
  peer::LocalMessageWriter w = DoorRequest(type, window, media_port);
  w.AddText(2, kCamText).AddText(3, "1234").Add(11, 4, htonl(0x7F000002));
  return w;
}
// An SD-card request naming a recording.
peer::LocalMessageWriter DoorFileRequest(uint8_t type, uint8_t window, uint16_t media_port) {
  peer::LocalMessageWriter w = DoorRequest(type, window, media_port);
  w.AddText(2, kCamText).AddText(3, "1234").AddText(105, "20240101/120000.crf");
  return w;
}

class ViewerDoor : public EngineFixture {
 public:
  // What reached the camera socket (for the table's checks).
  std::vector<Bytes> CameraGot() { return CameraInners(); }

 protected:
  // Window `w` plays a recording off the camera's SD card to kMediaPort.
  void PlayingFromTheCard(int w) {
    CloseWindowInfo(static_cast<int8_t>(w));
    SdWindow(w);
    MediaSlot(w, STATE_MEDIA);
  }
  void SendFrom(int fd, const Bytes &d) {
    const sockaddr_in to = Addr("127.0.0.1", kEnginePort);
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
};

// Any local process can send from 127.0.0.1 (and from the rest of 127/8); none from the port the
// viewer's socket holds. A request from anywhere else, even one naming the sender's own port as
// where a stream should go, reaches no window and no camera and is answered to nobody.
TEST_F(ViewerDoor, ARequestFromAnyOtherSocketIsDroppedBeforeAnyOfItIsApplied) {
  struct Source {
    const char *name;
    const char *ip;
    uint16_t port;  // 0: one the system picks
  };
  const Source strangers[] = {
      {"127.0.0.1 at another port", "127.0.0.1", 0},
      {"another loopback address at the viewer's port", "127.0.0.2", kViewerPort},
      {"another loopback address", "127.0.0.5", 0},
  };
  struct Row {
    const char *name;
    // The request, naming `port` as its media port where it carries one.
    std::function<Bytes(uint16_t port)> request;
    // What the same request from the viewer does: its check.
    std::function<void(ViewerDoor &t, const std::vector<ViewerMsg> &heard)> served;
  };
  const Row rows[] = {
      {"a ping", [](uint16_t) { return DoorRequest(56, 0, 0).Finish(); },
       [](ViewerDoor &, const std::vector<ViewerMsg> &heard) {
         ASSERT_EQ(heard.size(), 1u);
         EXPECT_EQ(heard[0].type, 56);
       }},
      {"a pause naming a media port", [](uint16_t port) { return DoorRequest(5, 0, port).Finish(); },
       [](ViewerDoor &, const std::vector<ViewerMsg> &heard) {
         ASSERT_EQ(heard.size(), 1u);
         EXPECT_EQ(heard[0].type, 6);
         EXPECT_EQ(heard[0].U8(1), 0);
         EXPECT_EQ(windowInfo[0].media_port, kMediaPort) << "a pause moves no stream";
       }},
      {"a playback start naming a media port", [](uint16_t port) { return DoorFileRequest(80, 0, port).Finish(); },
       [](ViewerDoor &t, const std::vector<ViewerMsg> &) {
         EXPECT_EQ(windowInfo[0].media_port, kNamedPort);
         EXPECT_FALSE(t.CameraGot().empty()) << "the camera was asked for the file";
       }},
      {"a play naming a media port", [](uint16_t port) { return DoorPlayRequest(3, 1, port).Finish(); },
       [](ViewerDoor &, const std::vector<ViewerMsg> &) {
         EXPECT_NE(windowInfo[1].req_sockfd, 0) << "the play took window 1";
         EXPECT_EQ(windowInfo[1].media_port, kNamedPort);
       }},
  };

  for (const Source &s : strangers) {
    const int fd = Bound(s.ip, s.port);
    ASSERT_GT(fd, 0) << s.name;
    const uint16_t port = PortOf(fd);
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(s.name) + ": " + row.name);
      PlayingFromTheCard(0);
      const DoorWindowView before0 = DoorViewOf(0), before1 = DoorViewOf(1);
      const uint64_t dropped = LoopbackDropCounts().requests.load();
      SendFrom(fd, row.request(port));
      Pump();
      EXPECT_EQ(LoopbackDropCounts().requests.load(), dropped + 1);
      EXPECT_TRUE(DoorViewOf(0) == before0) << "window 0 changed";
      EXPECT_TRUE(DoorViewOf(1) == before1) << "window 1 changed";
      EXPECT_TRUE(Drain(fd).empty()) << "the sender was answered";
      EXPECT_TRUE(Drain(viewer_).empty()) << "the viewer heard of it";
      EXPECT_TRUE(Drain(camera_).empty()) << "the camera heard of it";
    }
    close(fd);
  }

  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("the viewer: ") + row.name);
    PlayingFromTheCard(0);
    const uint64_t dropped = LoopbackDropCounts().requests.load();
    SendFrom(viewer_, row.request(kNamedPort));
    Pump();
    EXPECT_EQ(LoopbackDropCounts().requests.load(), dropped);
    row.served(*this, ViewerMessages());
    Drain(camera_);
  }
}

// Where a play's stream goes is said by the request that starts the play: a live play (3), a
// mobile play (227), a pre-setup play (230), an SD-card file (53) or a playback on the open card
// connection (80). Any other request may carry variable 8 too, since the viewer's writer or
// anyone's bytes put it there, and a window streaming from the card keeps its port through it.
TEST_F(ViewerDoor, OnlyARequestThatStartsAPlayMovesAWindowsStream) {
  struct Row {
    const char *name;
    uint8_t window;
    std::function<Bytes()> request;
    bool moves;
  };
  const Row rows[] = {
      {"3 play", 0, [] { return DoorPlayRequest(3, 0, kNamedPort).Finish(); }, true},
      {"227 mobile play", 0, [] { return DoorPlayRequest(227, 0, kNamedPort).Add(209, 1, 1).Finish(); }, true},
      {"230 pre-setup play", 10, [] { return DoorPlayRequest(230, 10, kNamedPort).Finish(); }, true},
      {"53 play a recorded file", 0, [] { return DoorFileRequest(53, 0, kNamedPort).Add(106, 1, 1).Finish(); }, true},
      {"80 playback start", 0, [] { return DoorFileRequest(80, 0, kNamedPort).Finish(); }, true},
      {"5 pause", 0, [] { return DoorRequest(5, 0, kNamedPort).Finish(); }, false},
      {"7 resume", 0, [] { return DoorRequest(7, 0, kNamedPort).Finish(); }, false},
      {"21 camera time", 0, [] { return DoorRequest(21, 0, kNamedPort).Finish(); }, false},
      {"33 patrol", 0, [] { return DoorRequest(33, 0, kNamedPort).Finish(); }, false},
      {"35 patrol settings", 0, [] { return DoorRequest(35, 0, kNamedPort).Finish(); }, false},
      {"82 playback stop", 0, [] { return DoorFileRequest(82, 0, kNamedPort).Finish(); }, false},
      {"86 motor query", 0, [] { return DoorRequest(86, 0, kNamedPort).Finish(); }, false},
      {"17 unknown", 0, [] { return DoorRequest(17, 0, kNamedPort).Finish(); }, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PlayingFromTheCard(row.window);
    ASSERT_EQ(windowInfo[row.window].media_port, kMediaPort);
    SendFrom(viewer_, row.request());
    Pump();
    if (row.moves) {
      EXPECT_EQ(windowInfo[row.window].media_port, kNamedPort);
    } else {
      EXPECT_EQ(windowInfo[row.window].media_port, kMediaPort);
      EXPECT_NE(windowInfo[row.window].req_sockfd, 0) << "the window was let go";
    }
    CloseWindowInfo(static_cast<int8_t>(row.window));
    Drain(viewer_);
    Drain(camera_);
  }
}

}  // namespace
}  // namespace sd_test
