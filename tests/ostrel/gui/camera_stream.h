// A camera's stream for tests that play or record one: 320x240 H.264 at 15 pictures a second with
// G.711 sound, in the cameras' transport-stream layout, made by ffmpeg into `dir`.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <QString>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace gui_test
