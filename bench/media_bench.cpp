// The viewer's media core against FFmpeg's own tools on the same bytes, in one run: every figure
// is a ratio to a baseline measured beside it.
//
//   MediaDemuxStore/<stream>: MB/s of GoTSParser into a frame store in a temporary file, fed in
//     1,316-byte datagrams, against libavformat's mpegts demuxer (av_read_frame over the same
//     bytes from memory). Goal: ratio >= 0.3.
//   MediaStoreInsert/<bytes>: time per row insert by blob size; MediaStoreTrim: one trim of a
//     group of pictures after the key row.
//   MediaDecodeConvert/<stream>: frames/s from stored row to a picture the wall can draw (kept as
//     the decoder's planes, converted in the wall's shader), against libavformat + libavcodec +
//     sws_scale to RGBA of the same stream. Goal: ratio >= 1.0. ratio_tile: the same for a small
//     tile of a six-tile wall (a third of the picture's width and height), where the decoding side
//     also scales a copy to the tile's size, against sws_scale to RGBA of that size with the same
//     (bilinear) filter; ratio_tile_to_full: that road against the full-size RGBA one. ratio_rgba:
//     our own conversion to R, G, B, A (snapshots, pictures the shader does not take) against the
//     full-size RGBA one.
//
// Streams (VGA, 720p, 1080p; H.264 and MPEG-4) are made once with ffmpeg into
// /tmp/ostrel-media-bench. Needs ostrel_core and libavformat, and OSTREL_BENCH_MEDIA defined.
#ifdef OSTREL_BENCH_MEDIA

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"

using namespace ostrel::media;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct StreamSpec {
  const char *name;
  const char *size;
  bool h264;
};
const StreamSpec kStreams[] = {
    {"h264_vga", "640x480", true},    {"h264_720p", "1280x720", true},    {"h264_1080p", "1920x1080", true},
    {"mpeg4_vga", "640x480", false},  {"mpeg4_720p", "1280x720", false},  {"mpeg4_1080p", "1920x1080", false},
};

const Bytes &Stream(int index) {
  static Bytes cache[std::size(kStreams)];
  Bytes &b = cache[index];
  if (!b.empty()) return b;
  const StreamSpec &s = kStreams[index];
  const std::string dir = "/tmp/ostrel-media-bench";
  mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/" + s.name + ".ts";
  if (access(path.c_str(), R_OK) != 0) {
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + s.size +
                      ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 8 -map 0:v -map 1:a " +
                      (s.h264 ? "-c:v libx264 -preset veryfast -bf 0 -g 50 -b:v 4M " : "-c:v mpeg4 -g 50 -bf 0 -b:v 4M ") +
                      "-c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800 -f mpegts -mpegts_pmt_start_pid 0xfff "
                      "-mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 '" + path + ".part' && mv '" +
                      path + ".part' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return b;
  }
  std::ifstream in(path, std::ios::binary);
  b.assign(std::istreambuf_iterator<char>(in), {});
  return b;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- libavformat over a memory buffer ----

struct MemoryReader {
  const Bytes *bytes;
  size_t pos = 0;
  static int Read(void *opaque, uint8_t *buf, int size) {
    auto *r = static_cast<MemoryReader *>(opaque);
    size_t n = std::min<size_t>(static_cast<size_t>(size), r->bytes->size() - r->pos);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
  }
};

struct Demuxer {
  MemoryReader reader;
  AVFormatContext *fmt = nullptr;
  AVIOContext *io = nullptr;
  explicit Demuxer(const Bytes &b) : reader{&b} {
    const int kBuf = 65536;
    io = avio_alloc_context(static_cast<uint8_t *>(av_malloc(kBuf)), kBuf, 0, &reader, &MemoryReader::Read, nullptr, nullptr);
    fmt = avformat_alloc_context();
    fmt->pb = io;
    avformat_open_input(&fmt, nullptr, av_find_input_format("mpegts"), nullptr);
  }
  ~Demuxer() {
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// ---- Demux and store ----

void MediaDemuxStore(benchmark::State &state) {
  debugLevel = 0;
  const Bytes &ts = Stream(static_cast<int>(state.range(0)));
  if (ts.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  double ours = 0, theirs = 0;
  int64_t rows = 0, packets = 0;
  const std::string path = "/tmp/ostrel-media-bench/store-" + std::to_string(getpid()) + ".sdb";
  for (auto _ : state) {
    FrameStore store;
    store.openLive(path);
    ChannelState ch(1);
    ch.database = &store;
    auto t0 = Clock::now();
    for (size_t off = 0; off < ts.size(); off += 1316) GoTSParser(ch, ts.data() + off, std::min<size_t>(1316, ts.size() - off));
    finishStream(ch);
    auto t1 = Clock::now();
    rows += store.lastInsertRowId();
    store.closeAndDelete();

    auto t2 = Clock::now();
    {
      Demuxer d(ts);
      AVPacket *pkt = av_packet_alloc();
      while (av_read_frame(d.fmt, pkt) >= 0) {
        ++packets;
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
    }
    auto t3 = Clock::now();
    ours += Seconds(t0, t1);
    theirs += Seconds(t2, t3);
  }
  const double mb = static_cast<double>(ts.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["libavformat_MBps"] = mb / theirs;
  state.counters["ratio"] = theirs / ours;
  state.counters["rows_per_run"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["packets_per_run"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}

void MediaStoreInsert(benchmark::State &state) {
  debugLevel = 0;
  const size_t bytes = static_cast<size_t>(state.range(0));
  Bytes blob(bytes, 0x5A);
  const std::string path = "/tmp/ostrel-media-bench/insert-" + std::to_string(getpid()) + ".sdb";
  mkdir("/tmp/ostrel-media-bench", 0700);
  FrameStore store;
  store.openLive(path);
  int64_t n = 0;
  for (auto _ : state) {
    FrameRecord r{n % 25 == 0, true, n / 25, static_cast<int32_t>(n % 25) * 40, 1, blob.data(), blob.size()};
    store.insertFrame(r);
    // The live store is trimmed at every key row the player reaches, so it stays small.
    if (++n % 250 == 0) store.trimBefore(store.lastInsertRowId() - 25);
  }
  store.closeAndDelete();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void MediaStoreTrim(benchmark::State &state) {
  debugLevel = 0;
  Bytes blob(static_cast<size_t>(state.range(0)), 0x33);
  const std::string path = "/tmp/ostrel-media-bench/trim-" + std::to_string(getpid()) + ".sdb";
  mkdir("/tmp/ostrel-media-bench", 0700);
  FrameStore store;
  store.openLive(path);
  for (auto _ : state) {
    state.PauseTiming();
    // One group of pictures (50 video rows and 20 audio rows) ahead of the key row.
    for (int i = 0; i < 70; ++i) {
      FrameRecord r{i == 0, i % 7 != 3, i, 0, 0, blob.data(), blob.size()};
      store.insertFrame(r);
    }
    const int64_t key = store.lastInsertRowId();
    state.ResumeTiming();
    store.trimBefore(key);
  }
  store.closeAndDelete();
}

// ---- Decode and convert ----

void MediaDecodeConvert(benchmark::State &state) {
  debugLevel = 0;
  const int index = static_cast<int>(state.range(0));
  const Bytes &ts = Stream(index);
  if (ts.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  const bool h264 = kStreams[index].h264;
  // Rows as the store holds them.
  struct Sink : FrameSink {
    std::vector<Bytes> frames;
    bool insertFrame(const FrameRecord &r) override {
      if (r.isVideo) frames.emplace_back(r.data, r.data + r.size);
      return true;
    }
    bool insertInfo(const InfoRow &) override { return true; }
  } sink;
  ChannelState ch(1);
  ch.database = &sink;
  GoTSParser(ch, ts.data(), ts.size());
  finishStream(ch);

  // One pass of our decoder over the stored rows, each picture made drawable by `show`; adds the
  // pictures made to `frames` and the time taken to `seconds`.
  auto ourPass = [&](auto show, int64_t &frames, double &seconds) {
    const auto from = Clock::now();
    VideoDecoder d;
    d.open();
    for (const Bytes &f : sink.frames)
      if (d.decode(f.data(), f.size(), h264) == DecodeResult::kPicture && show(d)) ++frames;
    seconds += Seconds(from, Clock::now());
  };
  auto kept = [](VideoDecoder &d) {
    if (!d.keepPicture()) return false;
    d.publishPicture();
    return true;
  };
  auto keptForTile = [](VideoDecoder &d) {
    if (!d.keepPicture(d.decodedWidth() / 3, d.decodedHeight() / 3)) return false;
    d.publishPicture();
    return true;
  };
  auto converted = [](VideoDecoder &d) { return d.do_yuv2rgb(); };

  // One pass of libavformat + libavcodec + sws_scale over the same stream, each picture converted
  // to R, G, B, A of its own size (`divisor` 1) or of a third of it with the same filter as ours.
  auto theirPass = [&](int divisor, int flags, int64_t &frames, double &seconds) {
    const auto from = Clock::now();
    Demuxer dm(ts);
    int vs = av_find_best_stream(dm.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(dm.fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, dm.fmt->streams[vs]->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    Bytes rgb;
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int w = frame->width / divisor, h = frame->height / divisor;
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                   AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
        rgb.resize(static_cast<size_t>(w) * h * 4 + 64);
        uint8_t *dst[4] = {rgb.data()};
        int stride[4] = {w * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        ++frames;
      }
    };
    while (av_read_frame(dm.fmt, pkt) >= 0) {
      if (pkt->stream_index == vs) {
        avcodec_send_packet(ctx, pkt);
        drain();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    seconds += Seconds(from, Clock::now());
  };

  double ours = 0, theirs = 0, oursRgba = 0, oursTile = 0, theirsTile = 0;
  int64_t our_frames = 0, their_frames = 0, rgba_frames = 0, tile_frames = 0, their_tile_frames = 0;
  for (auto _ : state) {
    ourPass(converted, rgba_frames, oursRgba);
    ourPass(kept, our_frames, ours);
    ourPass(keptForTile, tile_frames, oursTile);
    theirPass(1, SWS_BICUBIC, their_frames, theirs);
    theirPass(3, SWS_BILINEAR, their_tile_frames, theirsTile);
  }
  auto fps = [](int64_t frames, double seconds) { return static_cast<double>(frames) / seconds; };
  state.counters["ours_fps"] = fps(our_frames, ours);
  state.counters["ffmpeg_fps"] = fps(their_frames, theirs);
  state.counters["ratio"] = fps(our_frames, ours) / fps(their_frames, theirs);
  state.counters["ratio_tile"] = fps(tile_frames, oursTile) / fps(their_tile_frames, theirsTile);
  state.counters["ratio_tile_to_full"] = fps(tile_frames, oursTile) / fps(their_frames, theirs);
  state.counters["ratio_rgba"] = fps(rgba_frames, oursRgba) / fps(their_frames, theirs);
}

void StreamArgs(benchmark::internal::Benchmark *b) {
  for (size_t i = 0; i < std::size(kStreams); ++i) b->Arg(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(MediaDemuxStore)->Apply(StreamArgs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(MediaStoreInsert)->Arg(800)->Arg(8 << 10)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(MediaStoreTrim)->Arg(8 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(MediaDecodeConvert)->Apply(StreamArgs)->Unit(benchmark::kMillisecond)->Iterations(2);

#endif  // OSTREL_BENCH_MEDIA
