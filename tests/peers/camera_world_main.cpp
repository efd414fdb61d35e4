// ostrel-camera-world: a small camera world in one process, for trying the viewer or the engine
// host by hand and for the real-binary road tests. It holds three cameras (two with SD cards, one
// with a pan/tilt head and patrol; each answers settings and talk-back), the three rendezvous
// servers that find them by ID, and the fake Dropbox. Everything listens on loopback (127.0.0.x),
// so run it on a machine of your own or in a test's network namespace.
//
// It prints one line per thing it runs, then "ready":
//   server rendezvous_<n> ip=<address> ports=<udp ports>
//   camera id=<ID> password=<password> model=<model> lan=<address:port> sd=<0|1> pan_tilt=<0|1>
//   recording id=<ID> start=<unix time> file=<day/time.crf>
//   dropbox url=<http://127.0.0.1:port>
//   env OSTREL_<KEY>=<value>          (the viewer's and engine host's settings for this world)
//   ready
// and takes commands on standard input, one a line, each answered "ok <command>" or
// "error <reason>":
//   drop <ID>               the camera goes silent (off the network)
//   restore <ID>            the camera answers again
//   refuse-login <ID>       wrong password, whatever the viewer sends; "allow-login <ID>" undoes it
//   unreadable <ID> <file>  that SD-card file holds no stream any more
//   delete-fails <ID>       the SD card refuses deletes
//   lookup-silent           the rendezvous servers stop answering lookups; "lookup-answers" undoes it
//   seen                    one line per camera, "seen id=<ID> lookups=<n> datagrams=<n>": the
//                           lookups for it the servers took and the datagrams it took itself
//   quit                    (or the end of standard input, or SIGINT/SIGTERM) stops everything
//
//   ostrel-camera-world [--dropbox <fake_dropbox.py>] [--no-dropbox]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "fake_sd_card.h"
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
  const char *ip;
  uint8_t model;
  bool sd;
  bool pan_tilt;
};

constexpr CameraPlan kPlans[] = {
    {"123045256", "1234", "127.0.0.2", 5, true, true},
    {"111222233", "4321", "127.0.0.3", 6, true, false},
    {"144155166", "5678", "127.0.0.4", 7, false, false},
};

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

struct Camera {
  CameraPlan plan;
  CameraKnobs knobs;
  std::shared_ptr<FakeSdCard> card;
  std::shared_ptr<SettingsCamera> settings;
  std::unique_ptr<FakeCamera> camera;
  CameraRegistration registration;
  bool running = false;
  std::atomic<size_t> lookups{0};
  size_t datagrams_before = 0;  // taken by the camera's runs before the current one
};

class World {
 public:
  bool Start(const std::string &dropbox_script) {
    const Bytes stream = LoadFixture();
    if (stream.empty()) return Fail("the stream fixture cannot be read: " + FixturePath());
    for (const CameraPlan &plan : kPlans) {
      auto c = std::make_unique<Camera>();
      c->plan = plan;
      CameraKnobs &k = c->knobs;
      k.camera_id = plan.id;
      k.password = plan.password;
      k.query = Endpoint::Of(plan.ip, 11110);
      k.media = Endpoint::Of(plan.ip, 20000);
      k.model_id = plan.model;
      k.function_version = 0x44;
      k.robust = true;
      k.stream = stream;
      k.motor_permission = plan.pan_tilt ? 1 : 0;
      SettingsCameraKnobs sk;
      sk.at = k.query;
      sk.keep_writes = true;
      sk.answer_bare_reads = true;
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
        for (uint32_t t : times) card.files[FileName(t)] = stream;
        c->card = std::make_shared<FakeSdCard>(card);
        k.extension = c->card;
      }
      c->registration = FakeCamera(k).registration();
      c->registration.model_id = plan.model;
      c->registration.function_bits[0] = plan.sd ? 0x09 : 0x01;
      if (!StartCamera(*c)) return Fail(std::string("camera ") + plan.id + " cannot bind " + plan.ip);
      cameras_[plan.id] = std::move(c);
    }
    const auto servers = ThreeServers(cameras_.begin()->second->registration, 1, 5);
    for (int i = 0; i < 3; ++i) {
      RendezvousKnobs knobs = servers[i];
      const LocateFacts facts = knobs.locate;
      knobs.intercept = [this, facts](size_t port_index, const Datagram &d, const Bytes &p,
                                      const RendezvousKnobs::PortSend &send) {
        return Answer(facts, port_index, d, p, send);
      };
      servers_[i] = std::make_unique<FakeRendezvous>(knobs);
      if (!servers_[i]->start()) return Fail("a rendezvous server cannot bind " + Ipv4Text(knobs.ip));
      Say("server rendezvous_" + std::to_string(i + 1) + " ip=" + Ipv4Text(knobs.ip) + " ports=27540,123,161,53");
    }
    for (const auto &[id, c] : cameras_) {
      Say("camera id=" + id + " password=" + c->plan.password + " model=" + std::to_string(c->plan.model) +
          " lan=" + c->knobs.media.Text() + " sd=" + (c->plan.sd ? "1" : "0") +
          " pan_tilt=" + (c->plan.pan_tilt ? "1" : "0"));
      if (c->plan.sd)
        for (uint32_t t : {kNoon, kNoon + 60, kNextMorning})
          Say("recording id=" + id + " start=" + std::to_string(t) + " file=" + FileName(t));
    }
    if (!dropbox_script.empty() && !StartDropbox(dropbox_script)) return false;
    for (int i = 0; i < 3; ++i) Say("env OSTREL_RENDEZVOUS_" + std::to_string(i + 1) + "_IP=" + Ipv4Text(servers[i].ip));
    if (!dropbox_url_.empty()) {
      Say("env OSTREL_DROPBOX_API_URL=" + dropbox_url_);
      Say("env OSTREL_DROPBOX_AUTH_URL=" + dropbox_url_);
    }
    Say("ready");
    return true;
  }

  void Stop() {
    for (auto &s : servers_)
      if (s) s->stop();
    for (auto &[id, c] : cameras_)
      if (c->camera) c->camera->stop();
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
        size_t datagrams = c->datagrams_before;
        if (c->camera) datagrams += c->camera->log().Snapshot().size();
        lines += "seen id=" + cam_id + " lookups=" + std::to_string(c->lookups.load()) +
                 " datagrams=" + std::to_string(datagrams) + "\n";
      }
      return lines + "ok seen";
    }
    auto it = cameras_.find(id);
    if (it == cameras_.end()) return "error no camera " + id;
    Camera &c = *it->second;
    if (verb == "drop") {
      if (c.camera) {
        c.camera->stop();
        c.datagrams_before += c.camera->log().Snapshot().size();
      }
      c.camera.reset();
      c.running = false;
    } else if (verb == "restore") {
      if (!c.running && !StartCamera(c)) return "error camera " + id + " cannot bind " + c.plan.ip;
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
    const Bytes stream = LoadFixture();
    recording_ = (std::filesystem::temp_directory_path() / ("ostrel-world-" + std::to_string(getpid()) + ".ts")).string();
    if (FILE *f = std::fopen(recording_.c_str(), "wb")) {
      std::fwrite(stream.data(), 1, stream.size(), f);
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
    while (port.size() < 8 && poll(&pfd, 1, 10000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') port += ch;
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
  std::map<std::string, std::unique_ptr<Camera>> cameras_;
  std::unique_ptr<FakeRendezvous> servers_[3];
  std::atomic<bool> lookup_silent_{false};
  pid_t dropbox_ = -1;
  std::string dropbox_url_;
  std::string recording_;
};

}  // namespace

int main(int argc, char **argv) {
  std::string dropbox = (std::filesystem::path(OSTREL_PEERS_SOURCE_DIR) / "fake_dropbox.py").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dropbox" && i + 1 < argc) {
      dropbox = argv[++i];
    } else if (a == "--no-dropbox") {
      dropbox.clear();
    } else {
      std::fprintf(stderr, "usage: %s [--dropbox <fake_dropbox.py>] [--no-dropbox]\n", argv[0]);
      return 2;
    }
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  World world;
  if (!world.Start(dropbox)) return 1;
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
