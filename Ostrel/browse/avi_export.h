// Export of a recording (a frame store) to an AVI file: the stored pictures are decoded and
// encoded again as MS-MPEG-4 v2 ("MP42"), the sound frames are copied as they are, and the file is
// written by AviWriter (see avi_writer.h for its layout).
//
// Runs on the caller's thread. Progress and the stop request are per-channel values another thread
// may read and set while it runs; the conversion has decoders and an encoder of its own, so it
// never disturbs a channel that plays at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "avi_writer.h"

namespace ostrel::browse {

constexpr int kConvertChannels = 7;
// Rows done / rows to do, 0.0 to 1.0, per channel.
extern std::atomic<float> gConvertProgressValue_ipad[kConvertChannels];
// Set by a caller to stop the channel's conversion after its current row; cleared at each start.
extern std::atomic<uint8_t> gStopConvertFlag_ipad[kConvertChannels];

struct AviExportReport {
  bool ok = false;
  bool stopped = false;
  std::string message;  // why it ended early
  uint32_t width = 0, height = 0, fps = 0;
  uint32_t videoFrames = 0, audioFrames = 0;
  AviAudio audio = AviAudio::kNone;
  bool sourceH264 = false;
};

// Frames per second from the first and last video times (ms) of the part exported: rounded,
// never below 1 (a single picture, or pictures that share one time) and never above 240.
uint32_t ExportFrameRate(uint32_t videoFrames, int64_t firstMs, int64_t lastMs);

// Converts storePath into aviPath. startSecond < 1: from the first key frame, else from the last
// key frame at or before that second; endSecond < 1: to the end, else up to that second. The
// target is replaced only by a finished file.
AviExportReport ExportRecordingToAvi(const std::string &storePath, const std::string &aviPath, int startSecond,
                                     int endSecond, int channel);

// 16 (the size of the last index entry) when the file was written, -1 when the conversion ended
// early; the reason goes to the log.
int Convert2AVI(const std::string &storePath, const std::string &aviPath, int startSecond, int endSecond,
                int channel);

}  // namespace ostrel::browse
