// ostrel-avi: converts a recording (".sdb" frame store) into an AVI file.
//
//   ostrel-avi <recording.sdb> <out.avi> [startSecond [endSecond]]
//
// startSecond < 1 starts at the first key frame; endSecond < 1 runs to the end. Exit status 0 when
// the file was written, 1 otherwise (the reason is printed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browse/avi_export.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s <recording.sdb> <out.avi> [startSecond [endSecond]]\n", argv[0]);
    return 2;
  }
  const int start = argc > 3 ? std::atoi(argv[3]) : 0;
  const int end = argc > 4 ? std::atoi(argv[4]) : 0;
  const ostrel::browse::AviExportReport r = ostrel::browse::ExportRecordingToAvi(argv[1], argv[2], start, end, 0);
  if (!r.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[2], r.message.empty() ? "conversion failed" : r.message.c_str());
    return 1;
  }
  std::printf("%s: %ux%u, %u frames at %u/s, %u sound frames\n", argv[2], r.width, r.height, r.videoFrames, r.fps,
              r.audioFrames);
  return 0;
}
