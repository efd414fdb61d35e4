// AVI export speed against a plain libavcodec loop over the same stored frames, in one run.
//
//   AviExport: frames/s of ExportRecordingToAvi for a 60 s 720p H.264 + G.711 recording at 15
//     frames/s (the whole export: store reads, decode, MS-MPEG-4 v2 encode, chunks and index).
//   AviPlainLoop: frames/s of avcodec decode + msmpeg4v2 encode (1 Mbit/s, a key frame every 12)
//     over the same rows already in memory, writing nothing. Goal: AviExport >= 0.8 x AviPlainLoop.
//
// The recording is made once with ffmpeg into /tmp/ostrel-browse-bench. Needs ostrel_core
// (OSTREL_BENCH_MEDIA defined).
#ifdef OSTREL_BENCH_MEDIA

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browse/avi_export.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"

using namespace ostrel::media;

namespace {

const std::string kDir = "/tmp/ostrel-browse-bench";

// The recording's store, made on first use.
const std::string &Store() {
  static const std::string store = [] {
    mkdir(kDir.c_str(), 0700);
    const std::string ts = kDir + "/rec720.ts", sdb = kDir + "/rec720.sdb";
    if (access(sdb.c_str(), R_OK) == 0) return sdb;
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=15 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 60 -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0 "
        "-b:v 1M -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800 -f mpegts -mpegts_pmt_start_pid 0xfff "
        "-mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 '" + ts + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    std::ifstream in(ts, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    FrameStore store;
    if (!store.openLive(sdb)) return std::string();
    ChannelState state(2);
    state.database = &store;
    state.gRecordingFlag = 1;
    for (size_t off = 0; off < bytes.size(); off += 1316)
      GoTSParser(state, bytes.data() + off, std::min<size_t>(1316, bytes.size() - off));
    finishStream(state);
    store.close();
    return sdb;
  }();
  return store;
}

void AviExport(benchmark::State &state) {
  if (Store().empty()) return state.SkipWithError("no recording");
  uint32_t frames = 0;
  for (auto _ : state) {
    auto r = ostrel::browse::ExportRecordingToAvi(Store(), kDir + "/out.avi", 0, 0, 0);
    if (!r.ok) return state.SkipWithError(r.message.c_str());
    frames += r.videoFrames;
  }
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(AviExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void AviPlainLoop(benchmark::State &state) {
  if (Store().empty()) return state.SkipWithError("no recording");
  FrameStore store;
  if (!store.openRecording(Store())) return state.SkipWithError("store");
  std::vector<FrameRow> rows;
  store.videoRowsAfter(0, 1 << 20, rows);
  uint32_t frames = 0;
  for (auto _ : state) {
    const AVCodec *dc = avcodec_find_decoder(AV_CODEC_ID_H264);
    const AVCodec *ec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
    AVCodecContext *dec = avcodec_alloc_context3(dc);
    dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    dec->thread_count = 1;
    avcodec_open2(dec, dc, nullptr);
    AVCodecContext *enc = avcodec_alloc_context3(ec);
    enc->bit_rate = 1048576;
    enc->width = 1280;
    enc->height = 720;
    enc->time_base = AVRational{1, 15};
    enc->gop_size = 12;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->thread_count = 1;
    avcodec_open2(enc, ec, nullptr);
    AVPacket *in = av_packet_alloc(), *out = av_packet_alloc();
    AVFrame *pic = av_frame_alloc();
    int64_t pts = 0;
    for (FrameRow &r : rows) {
      r.frame.resize(r.frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      in->data = r.frame.data();
      in->size = static_cast<int>(r.frame.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      avcodec_send_packet(dec, in);
      r.frame.resize(r.frame.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      while (avcodec_receive_frame(dec, pic) == 0) {
        pic->pts = pts++;
        avcodec_send_frame(enc, pic);
        while (avcodec_receive_packet(enc, out) == 0) av_packet_unref(out);
        ++frames;
      }
    }
    in->data = nullptr;
    in->size = 0;
    av_packet_free(&in);
    av_packet_free(&out);
    av_frame_free(&pic);
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
  }
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(AviPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // OSTREL_BENCH_MEDIA
