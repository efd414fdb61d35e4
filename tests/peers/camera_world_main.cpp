// ostrel-camera-world: a small camera world in one process, for trying the viewer or the engine
// host by hand and for the real-binary road tests. It holds three cameras that stream live what a
// camera streams (its own transport-stream layout, H.264 with G.711 sound, a picture with a running
// counter, for as long as the play lasts), each answering settings and talk-back; the three
// rendezvous servers that find them by ID; the firmware server with the catalogues the viewer
// reads; and the fake Dropbox with a stand-in for the browser that signs in to it. Everything
// listens on loopback (127.0.0.x) but the camera that answers LAN searches, which lives at the
// address --lan gives it (an address of a network interface that is not loopback: the engine
// searches only there). Run it on a machine of your own or in a test's network namespace.
//
//   camera     password  model  what it has
//   123045256  1234      5      SD card, pan/tilt head with patrol (grants motor control)
//   111222233  4321      102    SD card, client model P1: the firmware catalogue offers it an upgrade
//   144155166  5678      24     SD card, speaker (talk-back), answers LAN searches (with --lan)
//
// It prints one line per thing it runs, then "ready":
//   server rendezvous_<n> ip=<address> ports=<udp ports>
//   camera id=<ID> password=<password> model=<model> lan=<address:port> sd=<0|1> pan_tilt=<0|1>
//          speaker=<0|1> client_model=<key> firmware=<version> lan_search=<0|1>   (one line)
//   recording id=<ID> start=<unix time> file=<day/time.crf>
//   firmware url=<http://127.0.0.1:port/fw> model=<client model key> version=<offered version>
//   dropbox url=<http://127.0.0.1:port>
//   env OSTREL_<KEY>=<value>          (the viewer's and engine host's settings for this world; with
//                                     the fake Dropbox, an application key and the stand-in browser,
//                                     tests/peers/sign_in_browser.py, that links the Dropbox pane)
//   ready
// and takes commands on standard input, one a line, each answered "ok <command>" or
// "error <reason>":
//   drop <ID>               the camera goes silent (off the network)
//   restore <ID>            the camera answers again
//   refuse-login <ID>       wrong password, whatever the viewer sends; "allow-login <ID>" undoes it
//   unreadable <ID> <file>  that SD-card file holds no stream any more
//   delete-fails <ID>       the SD card refuses deletes
//   lookup-silent           the rendezvous servers stop answering lookups; "lookup-answers" undoes it
//   seen                    one line per camera, "seen id=<ID> lookups=<n> datagrams=<n> plays=<n>
//                           frames=<n> moves=<n> patrol=<n> talk=<n> talk_loud=<n> lan_answers=<n>":
//                           the lookups for it the servers took, the datagrams it took itself, the
//                           live streams it started and the frames it sent in them, the pan/tilt
//                           moves and patrol commands (settings reads included) it took, the
//                           talk-back blocks it heard and those with sound in them, and the LAN
//                           searches it answered
//   quit                    (or the end of standard input, or SIGINT/SIGTERM) stops everything
//
//   ostrel-camera-world [--lan <address>] [--dropbox <fake_dropbox.py>] [--no-dropbox]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "fake_firmware_server.h"
#include "fake_rendezvous.h"
#include "fake_sd_card.h"
#include "lan_camera.h"
#include "live_stream.h"
#include "peer_wire.h"
#include "settings_camera.h"
#include "ts_fixture.h"

namespace {

using namespace peer;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// 2024-01-01 12:00:00 GMT, and the day after at 09:00.
constexpr uint32_t kNoon = 1704110400u;
constexpr uint32_t kNextMorning = kNoon + 86400 - 3 * 3600;

struct CameraPlan {
  const char *id;
  const char *password;
  const char *ip;  // the LAN-search camera's when --lan gives none
  uint8_t model;
  bool sd;
  bool pan_tilt;
  bool speaker;
  std::array<char, 4> client_model;
  uint32_t firmware;
  bool lan_search;
};

// The models as the viewer knows them: 5 a pan/tilt dome with an SD card, 102 a box camera with an
// SD card, 24 a bullet camera with an SD card and a speaker. A firmware above 30604 takes a
// download address, so the JSON catalogue is the one that applies.
constexpr uint32_t kFirmware = 30700;
constexpr uint32_t kOfferedFirmware = 30800;
constexpr char kUpgradeModel[] = "P1";       // the viewer's client-model key ...
constexpr char kCatalogueModel[] = "DQX510";  // ... and the catalogue's name for it

constexpr CameraPlan kPlans[] = {
    {"123045256", "1234", "127.0.0.2", 5, true, true, false, {'O', 'S', 'T', '1'}, kFirmware, false},
    {"111222233", "4321", "127.0.0.3", 102, true, false, false, {'P', '1', 0, 0}, kFirmware, false},
    {"144155166", "5678", "127.0.0.4", 24, true, false, true, {'O', 'S', 'T', '3'}, kFirmware, true},
};

// The recordings on each card: ten seconds each, as a camera records its stream. The one on Dropbox
// lasts a minute: long enough to watch it play, and to see it play on a slow machine.
constexpr std::chrono::milliseconds kRecordingLength{10000};
constexpr std::chrono::milliseconds kDropboxRecordingLength{60000};

std::string ClientModel(const std::array<char, 4> &m) { return std::string(m.data(), strnlen(m.data(), m.size())); }

// "20240101/120000.crf" for a start time.
std::string FileName(uint32_t t) {
  const time_t at = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&at, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d/%H%M%S.crf", &tm);
  return name;
}

// The recordings list as the card keeps it: start times least significant byte first, padded to
// whole packets.
Bytes StartTimes(const std::vector<uint32_t> &times) {
  Bytes list;
  for (uint32_t t : times)
    for (int k = 0; k < 4; ++k) list.push_back(static_cast<uint8_t>(t >> (8 * k)));
  list.resize((list.size() + 187) / 188 * 188, 0);
  return list;
}

// A file the camera cannot read: whole packets with no stream in them.
Bytes Unreadable() {
  Bytes b(188 * 20, 0xA5);
  for (size_t at = 0; at < b.size(); at += 188) b[at] = 0x47;
  return b;
}

// What a camera's runs before the current one saw (a dropped camera starts afresh when restored).
struct CameraSeen {
  size_t datagrams = 0, plays = 0, frames = 0, moves = 0, patrol = 0, talk = 0, talk_loud = 0;

  static CameraSeen Of(const FakeCamera &c) {
    const FakeCamera::TalkHeard talk = c.talk_heard();
    return {c.log().Count(),
            c.live_plays(),
            c.live_frames(),
            c.control_taken(kMotorControl),
            c.control_taken(kPatrolControl) + c.control_taken(kGetPatrolSettings),
            talk.blocks,
            talk.loud};
  }
  CameraSeen &operator+=(const CameraSeen &o) {
    datagrams += o.datagrams, plays += o.plays, frames += o.frames, moves += o.moves, patrol += o.patrol;
    talk += o.talk, talk_loud += o.talk_loud;
    return *this;
  }
};

struct Camera {
  CameraPlan plan;
  CameraKnobs knobs;
  std::shared_ptr<FakeSdCard> card;
  std::shared_ptr<SettingsCamera> settings;
  std::unique_ptr<FakeCamera> camera;
  CameraRegistration registration;
  std::atomic<bool> running{false};  // read by the LAN search's thread
  std::atomic<size_t> lookups{0};
  std::atomic<size_t> lan_answers{0};
  CameraSeen before;
};

// The catalogues the viewer fetches from firmware_catalogue_url: the JSON one offers the client
// model P1 (DQX510 to the viewer) a newer firmware for every camera and every current version; the
// text one names the same files for the cameras that take no download address.
std::map<std::string, std::string> Catalogues(const std::string &base) {
  const std::string fw = std::to_string(kOfferedFirmware);
  std::map<std::string, std::string> files;
  files["versions.json"] = std::string("{\"products\": [{\"model\": \"") + kCatalogueModel + "\", \"version\": \"" + fw +
                           "\", \"devices\": \"*\", \"source\": \"*\", \"url\": \"" + base + "/" + kCatalogueModel +
                           ".bin\"}]}\n";
  files["pelmafw.info"] = std::string("# model|firmware|firmware file|configuration|configuration file\n") +
                          kUpgradeModel + "|" + fw + "|" + kCatalogueModel + ".bin|1|" + kCatalogueModel + ".cfg\n";
  return files;
}

class World {
 public:
  struct Options {
    std::string dropbox_script;
    std::string sign_in_browser;  // what the viewer opens the fake Dropbox's sign-in page with
    uint32_t lan = 0;  // the LAN-search camera's address; 0: none answers LAN searches
  };

  bool Start(const Options &options) {
    const auto clip = LiveClip::From(LoadFixture(kClipName));
    if (!clip) return Fail("the camera stream cannot be read: " + FixturePath(kClipName));
    clip_ = std::make_shared<const LiveClip>(*clip);
    recording_bytes_ = LiveStream::Record(clip_, kRecordingLength);
    firmware_ = std::make_unique<FakeFirmwareServer>();
    if (!firmware_->Start()) return Fail("the firmware server cannot listen on 127.0.0.1");
    // The catalogue names the server's own address, known once it listens.
    for (auto &[name, body] : Catalogues(firmware_->base())) firmware_->Put(name, body);
    for (const CameraPlan &plan : kPlans) {
      auto c = std::make_unique<Camera>();
      c->plan = plan;
      const bool on_lan = plan.lan_search && options.lan != 0;
      const uint32_t ip = on_lan ? options.lan : Ipv4(plan.ip);
      CameraKnobs &k = c->knobs;
      k.camera_id = plan.id;
      k.password = plan.password;
      k.query = {ip, 11110};
      k.media = {ip, 20000};
      k.model_id = plan.model;
      k.function_version = 0x44;
      k.robust = true;
      k.live = clip_;
      k.keep_log = false;
      // A camera with a pan/tilt head lets the viewer steer it.
      k.motor_permission = plan.pan_tilt ? 0x99 : 0;
      SettingsCameraKnobs sk;
      sk.at = k.query;
      sk.keep_writes = true;
      sk.answer_bare_reads = true;
      // An accepted upgrade runs its course: downloading, erasing, writing, done.
      sk.progress = {{1, 30}, {1, 100}, {2, 100}, {3, 50}, {3, 100}, {4, 100}};
      // The settings record names the model where the model query reads it.
      sk.video_record.assign(112 - 63, 0);
      sk.video_record[99 - 63] = plan.model;
      c->settings = std::make_shared<SettingsCamera>(sk);
      std::shared_ptr<SettingsCamera> settings = c->settings;
      const Endpoint at = k.query;
      k.jobs = [settings, at](const Datagram &d, const std::function<void(std::span<const uint8_t>, Endpoint)> &send) {
        settings->Take(d, at, send);
      };
      if (plan.sd) {
        SdCardKnobs card;
        const std::vector<uint32_t> times{kNoon, kNoon + 60, kNextMorning};
        card.list = StartTimes(times);
        for (uint32_t t : times) card.files[FileName(t)] = recording_bytes_;
        c->card = std::make_shared<FakeSdCard>(card);
        k.extension = c->card;
      }
      c->registration = FakeCamera(k).registration();
      c->registration.model_id = plan.model;
      c->registration.function_bits[0] = plan.sd ? 0x09 : 0x01;
      c->registration.client_model_id = plan.client_model;
      c->registration.fw_version = plan.firmware;
      if (!StartCamera(*c)) return Fail(std::string("camera ") + plan.id + " cannot bind " + Ipv4Text(ip));
      if (on_lan && !StartLanSearch(*c)) return Fail("nothing can take LAN searches on port 11111");
      cameras_[plan.id] = std::move(c);
    }
    const auto servers = ThreeServers(cameras_.begin()->second->registration, 1, 5);
    for (int i = 0; i < 3; ++i) {
      RendezvousKnobs knobs = servers[i];
      const LocateFacts facts = knobs.locate;
      knobs.intercept = [this, facts, i](size_t port_index, const Datagram &d, const Bytes &p,
                                         const RendezvousKnobs::PortSend &send) {
        return Relay(i, port_index, d, p, send) || Answer(facts, port_index, d, p, send);
      };
      servers_[i] = std::make_unique<FakeRendezvous>(knobs);
      if (!servers_[i]->start()) return Fail("a rendezvous server cannot bind " + Ipv4Text(knobs.ip));
      Say("server rendezvous_" + std::to_string(i + 1) + " ip=" + Ipv4Text(knobs.ip) + " ports=27540,123,161,53");
    }
    for (const auto &[id, c] : cameras_) {
      const CameraPlan &p = c->plan;
      Say("camera id=" + id + " password=" + p.password + " model=" + std::to_string(p.model) +
          " lan=" + c->knobs.media.Text() + " sd=" + (p.sd ? "1" : "0") + " pan_tilt=" + (p.pan_tilt ? "1" : "0") +
          " speaker=" + (p.speaker ? "1" : "0") + " client_model=" + ClientModel(p.client_model) +
          " firmware=" + std::to_string(p.firmware) + " lan_search=" + (lan_ ? lan_->id == id ? "1" : "0" : "0"));
      if (p.sd)
        for (uint32_t t : {kNoon, kNoon + 60, kNextMorning})
          Say("recording id=" + id + " start=" + std::to_string(t) + " file=" + FileName(t));
    }
    Say("firmware url=" + firmware_->base() + " model=" + kUpgradeModel + " version=" + std::to_string(kOfferedFirmware));
    if (!options.dropbox_script.empty() && !StartDropbox(options.dropbox_script)) return false;
    for (int i = 0; i < 3; ++i) Say("env OSTREL_RENDEZVOUS_" + std::to_string(i + 1) + "_IP=" + Ipv4Text(servers[i].ip));
    Say("env OSTREL_FIRMWARE_CATALOGUE_URL=" + firmware_->base());
    if (!dropbox_url_.empty()) {
      Say("env OSTREL_DROPBOX_API_URL=" + dropbox_url_);
      Say("env OSTREL_DROPBOX_AUTH_URL=" + dropbox_url_);
      // The fake takes any application key, and the stand-in browser signs in at once.
      Say(std::string("env OSTREL_DROPBOX_APP_KEY=") + kDropboxAppKey);
      Say("env OSTREL_DROPBOX_BROWSER=" + options.sign_in_browser);
    }
    Say("ready");
    return true;
  }

  void Stop() {
    if (lan_) {
      lan_->running = false;
      if (lan_->thread.joinable()) lan_->thread.join();
      lan_.reset();
    }
    for (auto &s : servers_)
      if (s) s->stop();
    for (auto &[id, c] : cameras_)
      if (c->camera) c->camera->stop();
    if (firmware_) firmware_->Stop();
    if (dropbox_ > 0) {
      kill(dropbox_, SIGTERM);
      waitpid(dropbox_, nullptr, 0);
      dropbox_ = -1;
    }
  }

  // One command line; the answer line.
  std::string Command(const std::string &line) {
    std::istringstream in(line);
    std::string verb, id, arg;
    in >> verb >> id >> arg;
    if (verb == "lookup-silent" || verb == "lookup-answers") {
      lookup_silent_ = verb == "lookup-silent";
      return "ok " + verb;
    }
    if (verb == "quit") return "ok quit";
    if (verb == "seen") {
      std::string lines;
      for (const auto &[cam_id, c] : cameras_) {
        CameraSeen n = c->before;
        if (c->camera) n += CameraSeen::Of(*c->camera);
        lines += "seen id=" + cam_id + " lookups=" + std::to_string(c->lookups.load()) +
                 " datagrams=" + std::to_string(n.datagrams) + " plays=" + std::to_string(n.plays) +
                 " frames=" + std::to_string(n.frames) + " moves=" + std::to_string(n.moves) +
                 " patrol=" + std::to_string(n.patrol) + " talk=" + std::to_string(n.talk) +
                 " talk_loud=" + std::to_string(n.talk_loud) + " lan_answers=" + std::to_string(c->lan_answers.load()) +
                 "\n";
      }
      return lines + "ok seen";
    }
    auto it = cameras_.find(id);
    if (it == cameras_.end()) return "error no camera " + id;
    Camera &c = *it->second;
    if (verb == "drop") {
      if (c.camera) {
        c.camera->stop();
        c.before += CameraSeen::Of(*c.camera);
      }
      c.camera.reset();
      c.running = false;
    } else if (verb == "restore") {
      if (!c.running && !StartCamera(c)) return "error camera " + id + " cannot bind " + Ipv4Text(c.knobs.query.ip);
    } else if (verb == "refuse-login" || verb == "allow-login") {
      // The camera then takes no password: a fast connect's digest never matches, and a full
      // handshake's login is refused.
      const bool refuse = verb == "refuse-login";
      c.knobs.login = refuse ? peer::Answer::kRefuse : peer::Answer::kAnswer;
      c.knobs.password = refuse ? std::string("\x01no password matches") : std::string(c.plan.password);
      if (c.camera) c.camera->set_knobs(c.knobs);
    } else if (verb == "unreadable" || verb == "delete-fails") {
      if (!c.card) return "error camera " + id + " has no SD card";
      SdCardKnobs card = c.card->knobs();
      if (verb == "delete-fails") {
        card.delete_result = 1;
      } else {
        if (card.files.count(arg) == 0) return "error no file " + arg;
        card.files[arg] = Unreadable();
      }
      c.card->set_knobs(card);
    } else {
      return "error unknown command " + verb;
    }
    return "ok " + line;
  }

 private:
  static constexpr char kClipName[] = "camera_live.ts";
  static constexpr char kDropboxAppKey[] = "ostrel-camera-world";

  // The camera that answers LAN searches: every search that reaches port 11111 is answered, from
  // the camera's own address, as a camera on that network answers it.
  struct LanSearch {
    std::string id;
    LanCamera port;
    std::atomic<bool> running{true};
    std::thread thread;
  };

  static bool Fail(const std::string &why) {
    std::fprintf(stderr, "ostrel-camera-world: %s\n", why.c_str());
    return false;
  }
  static void Say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  bool StartCamera(Camera &c) {
    c.camera = std::make_unique<FakeCamera>(c.knobs);
    c.running = c.camera->start();
    if (!c.running) c.camera.reset();
    return c.running;
  }

  bool StartLanSearch(Camera &c) {
    lan_ = std::make_unique<LanSearch>();
    lan_->id = c.plan.id;
    if (!lan_->port.Open(Endpoint::Of("0.0.0.0", 11111))) {
      lan_.reset();
      return false;
    }
    LanAnswer a;
    a.cam_id = c.registration.cam_id;
    a.model_id = c.plan.model;
    a.name = "ostrel-world";
    a.function_version = c.registration.function_version;
    std::copy(c.registration.function_bits.begin(), c.registration.function_bits.end(), a.bits.begin());
    a.fw_version = c.registration.fw_version;
    a.config_version = c.registration.config_version;
    a.client_model_id = c.registration.client_model_id;
    const uint32_t from = c.knobs.query.ip;
    Camera *camera = &c;
    lan_->thread = std::thread([this, a, from, camera] {
      while (lan_->running) {
        for (const Received &search : lan_->port.TakeSearches(std::chrono::milliseconds(200))) {
          // Only a search, and only while the camera is on the network.
          if (search.plain.size() < 6 || search.plain[3] != 1 || !camera->running) continue;
          if (lan_->port.AnswerFrom(from, search.from, a)) ++camera->lan_answers;
        }
      }
    });
    return true;
  }

  // A job for a camera (settings, upgrade, Wi-Fi) goes to the server that holds the camera, which
  // passes it on to the camera's settings port from its own port and passes the camera's answers
  // back to the engine that asked, as the service's servers do.
  bool Relay(int server, size_t port_index, const Datagram &d, const Bytes &p, const RendezvousKnobs::PortSend &send) {
    for (const auto &[id, c] : cameras_) {
      if (d.from == c->knobs.query) {
        std::lock_guard lock(relay_mutex_);
        const auto asked = relayed_[server].find(id);
        if (asked != relayed_[server].end()) send(asked->second.first, d.bytes, asked->second.second);
        return true;
      }
    }
    static constexpr uint8_t kJobOps[] = {13, 16, 22, 24, 26, 28, 30, 39, 42, 45, 47, 60, 63, 69};
    if (p.size() < 9 || std::find(std::begin(kJobOps), std::end(kJobOps), p[3]) == std::end(kJobOps)) return false;
    for (const auto &[id, c] : cameras_) {
      if (!std::equal(c->registration.cam_id.begin(), c->registration.cam_id.end(), p.begin() + 6)) continue;
      {
        std::lock_guard lock(relay_mutex_);
        relayed_[server][id] = {port_index, d.from};
      }
      send(port_index, d.bytes, c->knobs.query);
      return true;
    }
    return false;
  }

  // Lookups and port information for every camera of the world; other requests go to the
  // server's own table.
  bool Answer(const LocateFacts &facts, size_t port_index, const Datagram &d, const Bytes &p,
              const RendezvousKnobs::PortSend &send) {
    const uint8_t op = p[3];
    if (op != kLocateReq && op != kPortInfoReq) return false;
    if (op == kLocateReq && lookup_silent_) return true;
    return AnswerLookup(
        facts, port_index, d, p,
        [&](std::span<const uint8_t, 3> id) -> const CameraRegistration * {
          for (const auto &[key, c] : cameras_)
            if (std::equal(c->registration.cam_id.begin(), c->registration.cam_id.end(), id.begin())) {
              if (op == kLocateReq) ++c->lookups;
              return &c->registration;
            }
          return nullptr;
        },
        send);
  }

  bool StartDropbox(const std::string &script) {
    int out[2];
    if (pipe(out) != 0) return Fail("no pipe for the fake Dropbox");
    recording_ = (std::filesystem::temp_directory_path() / ("ostrel-world-" + std::to_string(getpid()) + ".ts")).string();
    if (FILE *f = std::fopen(recording_.c_str(), "wb")) {
      const Bytes recording = LiveStream::Record(clip_, kDropboxRecordingLength);
      std::fwrite(recording.data(), 1, recording.size(), f);
      std::fclose(f);
    }
    dropbox_ = fork();
    if (dropbox_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), recording_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    if (dropbox_ < 0) return Fail("the fake Dropbox did not start");
    std::string port;
    char ch = 0;
    pollfd pfd{out[0], POLLIN, 0};
    // The interpreter alone can take several seconds to start on a loaded machine.
    while (port.size() < 8 && poll(&pfd, 1, 60000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') port += ch;
    close(out[0]);
    if (port.empty()) return Fail("the fake Dropbox named no port");
    dropbox_url_ = "http://127.0.0.1:" + port;
    Say("dropbox url=" + dropbox_url_);
    return true;
  }

 public:
  ~World() {
    Stop();
    if (!recording_.empty()) std::filesystem::remove(recording_);
  }

 private:
  std::shared_ptr<const LiveClip> clip_;
  Bytes recording_bytes_;
  std::map<std::string, std::unique_ptr<Camera>> cameras_;
  std::unique_ptr<FakeRendezvous> servers_[3];
  std::mutex relay_mutex_;
  // By server and camera: the port a relayed job came in on and the engine it came from.
  std::map<std::string, std::pair<size_t, Endpoint>> relayed_[3];
  std::unique_ptr<FakeFirmwareServer> firmware_;
  std::unique_ptr<LanSearch> lan_;
  std::atomic<bool> lookup_silent_{false};
  pid_t dropbox_ = -1;
  std::string dropbox_url_;
  std::string recording_;
};

}  // namespace

int main(int argc, char **argv) {
  World::Options options;
  options.dropbox_script = (std::filesystem::path(OSTREL_PEERS_SOURCE_DIR) / "fake_dropbox.py").string();
  options.sign_in_browser = (std::filesystem::path(OSTREL_PEERS_SOURCE_DIR) / "sign_in_browser.py").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dropbox" && i + 1 < argc) {
      options.dropbox_script = argv[++i];
    } else if (a == "--no-dropbox") {
      options.dropbox_script.clear();
    } else if (a == "--lan" && i + 1 < argc && Ipv4(argv[i + 1]) != 0) {
      options.lan = Ipv4(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--lan <address>] [--dropbox <fake_dropbox.py>] [--no-dropbox]\n", argv[0]);
      return 2;
    }
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  World world;
  if (!world.Start(options)) return 1;
  std::string line;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  std::string pending;
  while (!g_stop) {
    if (poll(&in, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;  // standard input closed
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    bool quit = false;
    while ((nl = pending.find('\n')) != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.empty() || line[0] == '#') continue;
      const std::string answer = world.Command(line);
      std::printf("%s\n", answer.c_str());
      std::fflush(stdout);
      quit = quit || answer == "ok quit";
    }
    if (quit) break;
  }
  world.Stop();
  return 0;
}
