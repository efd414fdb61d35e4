// A camera's stream for tests that play or record one: 320x240 H.264 at 15 pictures a second with
// G.711 sound, in the cameras' transport-stream layout, made by ffmpeg into `dir`.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <QString>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"

namespace gui_test {

// Empty when ffmpeg could not make it.
inline std::vector<uint8_t> MakeCameraStream(const QString &dir, int seconds = 2) {
  const std::string ts = (dir + "/cam.ts").toStdString();
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate=8000"
      " -t " +
      std::to_string(seconds) +
      " -map 0:v -map 1:a"
      " -c:v libx264 -preset veryfast -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0"
      " -bsf:v filter_units=remove_types=6"
      " -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800"
      " -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 '" +
      ts + "'";
  const int st = system(cmd.c_str());
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  std::ifstream in(ts, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fake camera (127.0.0.2) sending that stream, registered on the second of three fake
// rendezvous servers (127.0.0.11 to .13), which the process's settings then name.
struct CameraBehindServers {
  std::unique_ptr<peer::FakeCamera> camera;
  std::unique_ptr<peer::FakeRendezvous> servers[3];

  // Empty when all are up, else why not.
  std::string start(const char *camId, const char *password, const QString &dir) {
    peer::CameraKnobs knobs;
    knobs.camera_id = camId;
    knobs.password = password;
    knobs.stream = MakeCameraStream(dir);
    if (knobs.stream.size() <= 10000) return "ffmpeg made no stream";
    camera = std::make_unique<peer::FakeCamera>(knobs);
    if (!camera->start()) return "camera cannot bind 127.0.0.2";
    const auto registrations = peer::ThreeServers(camera->registration(), 1, 5);
    for (int i = 0; i < 3; ++i) {
      servers[i] = std::make_unique<peer::FakeRendezvous>(registrations[i]);
      if (!servers[i]->start()) return "server " + std::to_string(i + 1) + " cannot bind";
    }
    Settings s;
    s.set("rendezvous_1_ip", "127.0.0.11");
    s.set("rendezvous_2_ip", "127.0.0.12");
    s.set("rendezvous_3_ip", "127.0.0.13");
    SetCurrentSettings(s);
    return {};
  }
  ~CameraBehindServers() {
    for (auto &server : servers)
      if (server) server->stop();
    if (camera) camera->stop();
    SetCurrentSettings(Settings());
  }
};

}  // namespace gui_test
