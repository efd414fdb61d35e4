// SD-card playback and RS-485 end to end with the engine's own main thread: the viewer's requests
// from 127.0.0.1:6038, the fake camera on 127.0.0.2 with its SD card and RS-485 head, the played
// file written by socat from the media port and checked by ffmpeg, and the wire read back with
// tshark on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "loop/main_loop.h"
#include "base/config.h"
#include "fake_camera.h"
#include "fake_sd_card.h"
#include "core/frame_buffer.h"
#include "local_message.h"
#include "core/p2pc_utility.h"
#include "lookup/pns.h"
#include "core/retransmit.h"
#include "sdcard_fixture.h"
#include "ts_fixture.h"
#include "wsqc/engine_state.h"

namespace {

using namespace std::chrono_literals;
using sd_test::Bytes;
using sd_test::ViewerMsg;

int Shell(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string Output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TempDir() {
  char dir[] = "/tmp/sdcard_e2eXXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

// A child process started with execvp, stopped with SIGTERM.
class Child {
 public:
  bool Start(std::vector<std::string> argv, const std::string &log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char *> args;
      for (auto &a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  void Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  ~Child() { Stop(); }

 private:
  pid_t pid_ = -1;
};

struct Frame {
  std::string src, dst;
  int dport = 0;
  Bytes payload;
};

// dumpcap on loopback while the test acts; tshark reads the frames back.
class Capture {
 public:
  bool Start(const std::string &dir) {
    dir_ = dir;
    if (!child_.Start({"dumpcap", "-i", "lo", "-f", "udp", "-w", dir_ + "/wire.pcapng"}, dir_ + "/dumpcap.log"))
      return false;
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(dir_ + "/dumpcap.log");
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("Capturing on") != std::string::npos) {
        std::this_thread::sleep_for(300ms);
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<Frame> Finish() {
    std::this_thread::sleep_for(300ms);
    child_.Stop(SIGINT);
    std::vector<Frame> frames;
    std::istringstream lines(Output("tshark -r '" + dir_ +
                                    "/wire.pcapng' -n -T fields -E separator=, -e ip.src -e ip.dst -e udp.dstport "
                                    "-e udp.payload 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cells(line);
      std::string cell[4];
      for (std::string &c : cell) std::getline(cells, c, ',');
      Frame f{cell[0], cell[1], atoi(cell[2].c_str()), {}};
      std::string hex;
      for (char ch : cell[3])
        if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) f.payload.push_back(static_cast<uint8_t>(stoi(hex.substr(i, 2), nullptr, 16)));
      frames.push_back(std::move(f));
    }
    return frames;
  }

 private:
  std::string dir_;
  Child child_;
};

// The operation of an engine datagram to the camera's media port (behind the marker, unscrambled).
int OpOf(const Bytes &payload) {
  if (payload.size() < 12 || payload[0] != 0x99 || payload[1] != 0x99) return -1;
  auto inner = sd_test::InnerOf(payload);
  return inner ? (*inner)[3] : -1;
}

class SdCardEndToEnd : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    dir_ = TempDir();
    ASSERT_FALSE(dir_.empty());
    viewer_ = sd_test::Bound("127.0.0.1", 6038);
    ASSERT_GT(viewer_, 0);
  }
  void Start(uint8_t model, peer::SdCardKnobs card) {
    card_ = std::make_shared<peer::FakeSdCard>(std::move(card));
    peer::CameraKnobs k;
    k.function_version = 0x44;
    k.password = "1234";
    k.model_id = model;
    k.robust = true;
    k.extension = card_;
    camera_ = std::make_unique<peer::FakeCamera>(k);
    ASSERT_TRUE(camera_->start());
    SetCurrentSettings(Settings());
    SetClockSource(nullptr);
    ResetHandlers();
    InstallRemotePlaybackHooks();
    InstallRs485Hooks();
    InstallPnsHooks();
    EngineRunOptions opts;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
  }
  void TearDown() override {
    ::Stop();
    ResetHandlers();
    if (camera_) camera_->stop();
    if (viewer_ > 0) close(viewer_);
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }

  void Send(peer::LocalMessageWriter &w) {
    const Bytes d = w.Finish();
    sockaddr_in to = sd_test::Addr("127.0.0.1", 6037);
    ASSERT_EQ(sendto(viewer_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  // A request naming window 0, the camera and its LAN address.
  peer::LocalMessageWriter Request(uint8_t type) {
    peer::LocalMessageWriter w(type);
    w.Add(1, 1, 0).AddText(2, "123045256").AddText(3, "1234").Add(11, 4, peer::Ipv4("127.0.0.2"));
    return w;
  }
  // Replies read so far plus whatever comes until `pred` holds for one of them (bounded).
  const ViewerMsg *WaitFor(const std::function<bool(const ViewerMsg &)> &pred, std::chrono::milliseconds t = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + t;
    size_t seen = 0;
    while (true) {
      for (; seen < got_.size(); ++seen)
        if (pred(got_[seen])) return &got_[seen];
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      if (auto d = sd_test::Receive(viewer_, 50)) {
        auto m = sd_test::ParseViewer(*d);
        EXPECT_TRUE(m.has_value()) << "unreadable reply of " << d->size() << " bytes";
        if (m) got_.push_back(*m);
      }
    }
  }
  const ViewerMsg *WaitType(uint8_t type, std::chrono::milliseconds t = 10s) {
    return WaitFor([type](const ViewerMsg &m) { return m.type == type; }, t);
  }
  bool WaitCommands(size_t n, std::chrono::milliseconds t = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + t;
    while (card_->commands().size() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string dir_;
  int viewer_ = -1;
  std::shared_ptr<peer::FakeSdCard> card_;
  std::unique_ptr<peer::FakeCamera> camera_;
  std::vector<ViewerMsg> got_;
};

TEST_F(SdCardEndToEnd, ListPlayDeleteAndStopOverTheCamerasOwnConnection) {
  ASSERT_EQ(Shell("command -v ffmpeg && command -v socat && command -v dumpcap && command -v tshark"), 0)
      << "ffmpeg, socat, dumpcap and tshark are needed (scripts/install-deps installs them)";
  const std::string ts_path = dir_ + "/recording.ts";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -c:v mpeg2video -q:v 5 "
                  "-f mpegts '" + ts_path + "'"),
            0);
  const Bytes recording = ReadFile(ts_path);
  ASSERT_GT(recording.size(), 10000u);
  ASSERT_EQ(recording.size() % 188, 0u);

  // 10,000 recordings, start times padded to whole 188-byte packets.
  peer::SdCardKnobs card;
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t t = 1704110400u + 60 * i;
    for (int k = 3; k >= 0; --k) card.list.push_back(static_cast<uint8_t>(t >> (8 * k)));
  }
  card.list.resize((card.list.size() + 187) / 188 * 188, 0);
  card.files["20240101/120000.crf"] = recording;
  // About 4.5 Mbit/s, as a camera plays a recording: socat keeps up even on a busy machine.
  card.burst = 1;
  card.send_gap = 2ms;
  const Bytes list = card.list;
  Start(5, card);
  Capture capture;
  ASSERT_TRUE(capture.Start(dir_));

  // The list.
  peer::LocalMessageWriter list_req = Request(78);
  list_req.Add(106, 1, 0);
  Send(list_req);
  const ViewerMsg *last = WaitFor([](const ViewerMsg &m) { return m.type == 79 && m.Find(104) != nullptr; }, 20s);
  ASSERT_NE(last, nullptr) << "the list never ended";
  Bytes joined;
  size_t replies = 0;
  for (const ViewerMsg &m : got_) {
    if (m.type != 79) continue;
    ++replies;
    EXPECT_EQ(m.U8(9), 0);
    EXPECT_LE(m.raw.size(), 1600u);
    const sd_test::Tlv *names = m.Find(103);
    ASSERT_NE(names, nullptr);
    joined.insert(joined.end(), names->value.begin(), names->value.end());
  }
  EXPECT_EQ(joined, list);
  EXPECT_GT(replies, list.size() / 1576);
  auto cmds = card_->commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0].op, 160);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cmds[0].inner.data() + 16)), "all_file_names");
  EXPECT_EQ(cmds[0].inner[50], 1);

  // The recording, written by socat from the media port the request names.
  const uint16_t media_port = 47011;
  const std::string played = dir_ + "/played.ts";
  Child socat;
  ASSERT_TRUE(socat.Start({"socat", "-u", "UDP4-RECV:" + std::to_string(media_port) + ",bind=127.0.0.1",
                           "CREATE:" + played},
                          dir_ + "/socat.log"));
  // socat listens once the port can no longer be bound.
  for (int i = 0; i < 200; ++i) {
    const int probe = sd_test::Bound("127.0.0.1", media_port);
    if (probe < 0) break;
    close(probe);
    std::this_thread::sleep_for(20ms);
  }
  peer::LocalMessageWriter play = Request(80);
  play.AddText(105, "20240101/120000.crf").Add(8, 2, media_port);
  Send(play);
  const ViewerMsg *started = WaitType(81);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->U8(9), 0);
  ASSERT_NE(started->Find(8), nullptr);
  EXPECT_EQ(started->Find(8)->value, (Bytes{media_port >> 8, media_port & 0xFF}));
  ASSERT_NE(WaitType(84, 30s), nullptr) << "no end-of-file notice";
  for (int i = 0; i < 100 && ReadFile(played).size() < recording.size(); ++i) std::this_thread::sleep_for(20ms);
  socat.Stop();
  const Bytes got = ReadFile(played);
  EXPECT_EQ(got.size(), recording.size());
  EXPECT_EQ(Output("sha256sum < '" + played + "'"), Output("sha256sum < '" + ts_path + "'"));
  EXPECT_EQ(Output("ffmpeg -v error -i '" + played + "' -f null - 2>&1"), "") << "the played file decodes cleanly";

  // Delete a recording by its number.
  const size_t before_delete = card_->commands().size();
  peer::LocalMessageWriter del(156);
  del.Add(1, 1, 0).AddText(2, "123045256").Add(227, 4, htonl(0x105));
  Send(del);
  const ViewerMsg *deleted = WaitType(157);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->U8(9), 0);
  EXPECT_NE(deleted->Find(8), nullptr);
  cmds = card_->commands();
  ASSERT_GT(cmds.size(), before_delete);
  EXPECT_EQ(cmds[before_delete].op, 143);
  EXPECT_EQ(Bytes(cmds[before_delete].inner.begin() + 16, cmds[before_delete].inner.begin() + 20), (Bytes{0, 0, 1, 5}));

  // Stop: the stop command once, the end three times, nothing to the viewer.
  const size_t before_stop = card_->commands().size();
  const size_t replies_before = got_.size();
  peer::LocalMessageWriter stop = Request(82);
  Send(stop);
  ASSERT_TRUE(WaitCommands(before_stop + 4));
  std::this_thread::sleep_for(300ms);
  cmds = card_->commands();
  ASSERT_EQ(cmds.size(), before_stop + 4) << "nothing resent: the end was answered";
  EXPECT_EQ(cmds[before_stop].op, 161);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(cmds[before_stop + i].op, 172);
  EXPECT_EQ(WaitFor([&](const ViewerMsg &) { return got_.size() > replies_before; }, 300ms), nullptr);

  // On the wire: every playback command 60 bytes, and the three ends back to back.
  const auto frames = capture.Finish();
  ASSERT_FALSE(frames.empty());
  std::vector<int> ops;
  for (const Frame &f : frames) {
    if (f.dst != "127.0.0.2" || f.dport != 20000) continue;
    const int op = OpOf(f.payload);
    if (op == 160 || op == 161 || op == 164 || op == 165 || op == 172 || op == 143) {
      EXPECT_EQ(f.payload.size(), 60u) << "operation " << op;
      ops.push_back(op);
    }
  }
  EXPECT_EQ(ops, (std::vector<int>{160, 160, 143, 161, 172, 172, 172}));
}

TEST_F(SdCardEndToEnd, Rs485CameraSettingsCommandsAndPatrolOverItsMediaChannel) {
  ASSERT_EQ(Shell("command -v dumpcap && command -v tshark"), 0);
  peer::SdCardKnobs card;
  card.patrol_sequences[0] = {1, 2, 3};
  Start(10, card);
  Capture capture;
  ASSERT_TRUE(capture.Start(dir_));

  peer::LocalMessageWriter play = Request(3);
  play.Add(209, 1, 0).Add(8, 2, 47012);
  Send(play);
  const ViewerMsg *reply = WaitType(4, 15s);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->U8(9), 0);
  // The fast-connect play of a model-10 camera reads its RS-485 settings: notice 62.
  const ViewerMsg *notice = WaitType(62);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->Texts(77), (std::vector<std::string>{"0-door", "1-gate"}));
  EXPECT_TRUE(notice->Texts(81).empty());

  // 63: the same read as a reply, with the four patrol sequences.
  peer::LocalMessageWriter get(63);
  get.Add(1, 1, 0);
  Send(get);
  const ViewerMsg *settings = WaitType(64);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->Texts(81), (std::vector<std::string>{"0-3-123", "1-0-", "2-0-", "3-0-"}));

  // A move up is code 1; adding a preset is read back as notice 62 with the new name.
  peer::LocalMessageWriter move(32);
  move.Add(1, 1, 0).Add(41, 1, 6).Add(42, 1, 3);
  Send(move);
  peer::LocalMessageWriter add(33);
  add.Add(1, 1, 0).Add(50, 1, 12).AddText(77, "porch");
  Send(add);
  const ViewerMsg *renewed =
      WaitFor([](const ViewerMsg &m) { return m.type == 62 && m.Texts(77).size() == 3; });
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(renewed->Texts(77).back(), "2-porch");

  // 67: the patrol write is answered 68.
  peer::LocalMessageWriter patrol(67);
  patrol.Add(1, 1, 0).Add(44, 1, 5).AddText(81, "0-2-47");
  Send(patrol);
  const ViewerMsg *written = WaitType(68);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->U8(9), 0);

  // The camera asks for its settings itself: another read.
  const size_t reads = [&] {
    size_t n = 0;
    for (const auto &c : card_->commands()) n += c.op == 90;
    return n;
  }();
  card_->AskForSettings();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  size_t now_reads = reads;
  while (now_reads == reads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    now_reads = 0;
    for (const auto &c : card_->commands()) now_reads += c.op == 90;
  }
  EXPECT_EQ(now_reads, reads + 1);

  const auto frames = capture.Finish();
  std::map<int, std::set<size_t>> sizes;
  for (const Frame &f : frames) {
    if (f.dst != "127.0.0.2" || f.dport != 20000) continue;
    const int op = OpOf(f.payload);
    if (op == 90 || op == 94 || op == 96) sizes[op].insert(f.payload.size());
  }
  EXPECT_EQ(sizes[90], (std::set<size_t>{1028}));
  EXPECT_EQ(sizes[94], (std::set<size_t>{76}));
  EXPECT_EQ(sizes[96], (std::set<size_t>{228}));
  std::vector<uint8_t> codes;
  for (const auto &c : card_->commands())
    if (c.op == 94) codes.push_back(c.inner[13]);
  EXPECT_EQ(codes, (std::vector<uint8_t>{1, 12}));
}

// A recorded file whose datagrams the network loses on their first send still reaches the viewer
// whole and ends with the end-of-file notice: a lost datagram with later ones behind it shows a
// gap the engine asks for again; a lost tail shows none, and the camera sends again what the
// engine has not acknowledged once its acknowledgements stop advancing.
struct FileLoss {
  const char *name;
  std::set<int> lost;  // as SdCardKnobs::file_losses: from 0, or from the end when negative
};

void PrintTo(const FileLoss &loss, std::ostream *os) { *os << loss.name; }

class SdCardFileLoss : public SdCardEndToEnd, public ::testing::WithParamInterface<FileLoss> {};

TEST_P(SdCardFileLoss, TheWholeFileReachesTheViewerAndEnds) {
  const Bytes recording = peer::LoadFixture();
  ASSERT_GT(recording.size(), 20 * 1128u);
  peer::SdCardKnobs card;
  card.files["20240101/120000.crf"] = recording;
  card.file_losses = GetParam().lost;
  Start(5, card);

  const uint16_t media_port = 47013;
  const int media = sd_test::Bound("127.0.0.1", media_port);
  ASSERT_GT(media, 0);
  // Room for the whole file: what the engine forwards is read back byte for byte.
  const int big = 8 << 20;
  if (setsockopt(media, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(media, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  peer::LocalMessageWriter play = Request(80);
  play.AddText(105, "20240101/120000.crf").Add(8, 2, media_port);
  Send(play);

  // The media port and the viewer's port read side by side until the end-of-file notice.
  Bytes played;
  bool ended = false, started = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{media, POLLIN, 0}, {viewer_, POLLIN, 0}};
    if (poll(fds, 2, 50) <= 0) continue;
    if (fds[0].revents & POLLIN)
      if (auto d = sd_test::Receive(media, 0)) played.insert(played.end(), d->begin(), d->end());
    if (fds[1].revents & POLLIN) {
      if (auto d = sd_test::Receive(viewer_, 0)) {
        auto m = sd_test::ParseViewer(*d);
        if (!m) {
          ADD_FAILURE() << "unreadable reply of " << d->size() << " bytes";
          continue;
        }
        if (m->type == 81) {
          EXPECT_EQ(m->U8(9), 0);
          started = true;
        }
        ended = ended || m->type == 84;
      }
    }
  }
  // Whatever the engine forwarded before its notice is waiting on the media port.
  for (auto d : sd_test::Drain(media)) played.insert(played.end(), d.begin(), d.end());
  close(media);
  EXPECT_TRUE(started) << "the play was not answered";
  EXPECT_TRUE(ended) << "no end-of-file notice: the file stalled after " << played.size() << " of "
                     << recording.size() << " bytes";
  EXPECT_EQ(played.size(), recording.size());
  EXPECT_TRUE(played == recording) << "the viewer got another stream than the recording";
  EXPECT_EQ(card_->lost_sends(), GetParam().lost.size()) << "the knob lost other sends than it was given";
}

INSTANTIATE_TEST_SUITE_P(Losses, SdCardFileLoss,
                         ::testing::Values(FileLoss{"None", {}}, FileLoss{"First", {0}}, FileLoss{"Middle", {40}},
                                           FileLoss{"Last", {-1}}, FileLoss{"LastFour", {-4, -3, -2, -1}},
                                           FileLoss{"MiddleAndLast", {20, 21, -1}}),
                         [](const ::testing::TestParamInfo<FileLoss> &i) { return std::string(i.param.name); });

}  // namespace
