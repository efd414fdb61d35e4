/*
 * Converts a stored recording into an AVI file. run opens the frame store read-only and takes the
 * codec, picture size and sound from the Info row, or from the first key frame and the rows when
 * there is none. It then opens an MS-MPEG-4 v2 encoder and an AviWriter whose header is built from
 * counts taken before any row is written. One pass over the rows in store order decodes each
 * picture, scales it when its size or format differs, and encodes it; sound rows are copied as
 * they are. Every early exit goes through fail, and the per-channel atomics carry progress out and
 * a stop request in.
 */
#include "avi_export.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/codec_log.h"
#include "media/es_headers.h"
#include "media/frame_row.h"
#include "media/frame_store.h"
#include "media/media_log.h"

namespace ostrel::browse {

using media::FrameRow;
using media::FrameStore;
using media::InfoRow;
using media::RouteCodecLog;
using media::RowRange;
using media::VideoSpan;
using media::kMaxPictureSide;
using media::parseH264VideoFrameWidthHeight;

// Indexed only by a channel that ExportRecordingToAvi has checked against kConvertChannels; run
// resets both entries of its channel before it reads anything.
std::atomic<float> gConvertProgressValue_ipad[kConvertChannels];
std::atomic<uint8_t> gStopConvertFlag_ipad[kConvertChannels];

namespace {

// Encoder gop_size: key pictures are at most 12 encoded pictures apart.
constexpr int kKeyInterval = 12;
// Encoder bit_rate in bits per second.
constexpr int kBitRate = 1048576;
// Upper bound for ExportFrameRate, so a span of nearly equal timestamps cannot give an absurd
// rate.
constexpr uint32_t kMaxFps = 240;

// Owners of one libav object each, so every fail return from run frees the decoder, encoder,
// frames and packets it had opened.
struct CodecContext {
  AVCodecContext *ctx = nullptr;
  ~CodecContext() { avcodec_free_context(&ctx); }
};
struct Frame {
  AVFrame *f = av_frame_alloc();
  ~Frame() { av_frame_free(&f); }
};
struct Packet {
  AVPacket *p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};

// Returns null when the codec is missing, the context cannot be allocated, or opening fails
// (avcodec_free_context nulls ctx). Low-delay mode with a single thread makes a picture come out
// for the packet that produced it instead of being held back in a frame-thread queue.
AVCodecContext *OpenDecoder(bool h264) {
  const AVCodec *codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return nullptr;
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Per-picture scratch of one conversion, kept across pictures so no picture allocates: the
// padded copy the decoder reads (it may read past the end, so the tail is zeroed) and the frame
// each decoded picture lands in first.
struct DecodeScratch {
  std::vector<uint8_t> padded;
  Frame landing;
};

// One stored picture through the decoder; true when a picture came out into pic.
bool DecodeRow(AVCodecContext *dec, AVPacket *pkt, const FrameRow &row, AVFrame *pic, DecodeScratch &scratch) {
  // av_frame_alloc may have failed when the scratch was built.
  if (scratch.landing.f == nullptr) return false;
  const size_t size = row.frame.size();
  // Keeps size plus padding within the int that AVPacket::size holds.
  if (size > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // The buffer only grows, so after the largest row no later row reallocates.
  if (scratch.padded.size() < size + AV_INPUT_BUFFER_PADDING_SIZE)
    scratch.padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  if (size > 0) std::memcpy(scratch.padded.data(), row.frame.data(), size);
  // The padding is zeroed on every call, because a shorter row leaves bytes of the previous row
  // past its end.
  std::memset(scratch.padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  pkt->data = scratch.padded.data();
  pkt->size = static_cast<int>(size);
  int rc = avcodec_send_packet(dec, pkt);
  // The packet only borrowed the scratch buffer; it is cleared so it never points at it between
  // calls.
  pkt->data = nullptr;
  pkt->size = 0;
  // EAGAIN is not a failure here; the loop below still drains what the decoder has ready.
  if (rc < 0 && rc != AVERROR(EAGAIN)) return false;
  // A failed receive empties the frame it was given, so each picture lands in scratch first.
  bool got = false;
  // Drains every ready picture; when more than one comes out, only the last stays in pic.
  while (avcodec_receive_frame(dec, scratch.landing.f) == 0) {
    av_frame_unref(pic);
    av_frame_move_ref(pic, scratch.landing.f);
    got = true;
  }
  // A received picture counts only when it has a positive size and a known pixel format.
  return got && pic->width > 0 && pic->height > 0 && pic->format >= 0;
}

// MPEG audio frames begin with eleven set sync bits; G.711 rows are plain samples.
AviAudio AudioKindOf(const FrameRow &row) {
  // 0xFF plus the top three bits of the next byte are the eleven sync bits; for example FF FB … is
  // MPEG, while a row under four bytes or without that pattern is taken as mu-law.
  if (row.frame.size() >= 4 && row.frame[0] == 0xFF && (row.frame[1] & 0xE0) == 0xE0) return AviAudio::kMpeg;
  return AviAudio::kMulaw;
}

// Holds one conversion. The report, writer, encoder and output packet are members so that fail and
// encode can reach them; a new Export is made for each call.
class Export {
 public:
  Export(int channel) : channel_(channel) {}
  AviExportReport run(const std::string &storePath, const std::string &aviPath, int startSecond, int endSecond);

 private:
  // Logs the message, aborts the writer and returns the report with ok false. The message is
  // copied into the report, so a pointer into writer_.error() is also fine.
  AviExportReport fail(const char *msg) {
    MEDIA_ERR("%s", msg);
    writer_.abort();
    report_.ok = false;
    report_.message = msg;
    return report_;
  }
  bool encode(AVFrame *frame);

  int channel_;
  AviExportReport report_;
  AviWriter writer_;
  CodecContext enc_;
  Packet out_;
};

// A null frame switches the encoder to drain mode; after that, AVERROR_EOF ends the loop with
// success. Every packet is written with its key flag, and an empty packet counts as a failure.
bool Export::encode(AVFrame *frame) {
  if (avcodec_send_frame(enc_.ctx, frame) < 0) return false;
  for (;;) {
    int rc = avcodec_receive_packet(enc_.ctx, out_.p);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    bool ok = out_.p->size >= 1 &&
              writer_.writeVideo(out_.p->data, static_cast<size_t>(out_.p->size), (out_.p->flags & AV_PKT_FLAG_KEY) != 0);
    // Unreferenced before ok is checked, so out_ is always empty before the next receive.
    av_packet_unref(out_.p);
    if (!ok) return false;
  }
}

AviExportReport Export::run(const std::string &storePath, const std::string &aviPath, int startSecond,
                            int endSecond) {
  const auto started = std::chrono::steady_clock::now();
  std::atomic<float> &progress = gConvertProgressValue_ipad[channel_];
  std::atomic<uint8_t> &stop = gStopConvertFlag_ipad[channel_];
  // Resets both, so a stop set before this point is lost; the flow re-sends its cancel for that
  // reason.
  progress = 0.0f;
  stop = 0;

  RouteCodecLog();
  // Opened read-only: an export never changes the recording it reads.
  FrameStore store;
  if (!store.openRecording(storePath)) return fail("\nOpen src databse fail!");

  InfoRow info;
  // The Info row is used only when it gives a positive width and height; otherwise both the sound
  // and the codec are looked up from the rows.
  const bool haveInfo = store.readInfo(info) && info.width > 0 && info.height > 0;
  bool hasAudio = false;
  if (haveInfo) {
    hasAudio = info.audio != 0;
    MEDIA_INFO("\n Using Info , W(%d), H(%d), A(%d) \n", static_cast<int>(info.width), static_cast<int>(info.height),
               static_cast<int>(info.audio));
  } else {
    MEDIA_INFO("\n step info fail, Need to re-insert info !\n");
    hasAudio = store.audioCountIn(RowRange{1, 0}) > 0;
  }

  FrameRow start;
  // The key row chosen from startSecond is where the walk begins, and without an Info row it also
  // decides the codec and the picture size.
  if (!store.keyRowFrom(startSecond, start)) return fail("\n Convert stmt prepare fail 1!");

  // The codec: the Info row says it; a store without one is asked through its key frame.
  bool h264 = haveInfo ? info.isH264 != 0 : false;
  if (!haveInfo) {
    uint32_t w = 0, h = 0;
    // A key frame that does not parse as H.264 is decoded as MPEG-4.
    h264 = parseH264VideoFrameWidthHeight(start.frame.data(), start.frame.size(), w, h) == 1;
  }
  report_.sourceH264 = h264;

  // Count, first and last time of the pictures in one pass over the rows.
  VideoSpan span;
  // From the start row's id up to endSecond; the span, the sound count and the walk all use this
  // same range, so the header counts match what is walked.
  const RowRange range{start.id, endSecond};
  if (!store.videoSpanIn(range, span)) return fail("\n Convert stmt prepare fail 2!");
  const int64_t videoCount = span.count, first = span.firstMs, last = span.lastMs;
  MEDIA_INFO("\n video frame cnt = %lld", static_cast<long long>(videoCount));
  // For example, 251 pictures from 0 ms to 10000 ms give round(250 * 1000 / 10000) = 25 fps.
  report_.fps = ExportFrameRate(static_cast<uint32_t>(videoCount), first, last);

  int64_t audioCount = 0;
  FrameRow firstAudio;
  if (hasAudio) {
    MEDIA_INFO("\n This video has audio!");
    audioCount = store.audioCountIn(range);
    // With sound, at least one sound row must be in range; the first one decides whether the file
    // is written as MPEG or mu-law.
    if (audioCount <= 0 || !store.firstRowIn(range, false, firstAudio)) return fail("\n Convert stmt prepare fail 3!");
    MEDIA_INFO("\n audio frame cnt = %lld", static_cast<long long>(audioCount));
    report_.audio = AudioKindOf(firstAudio);
  }

  CodecContext dec;
  dec.ctx = OpenDecoder(h264);
  if (dec.ctx == nullptr) return fail("\n2avi decoder could not be opened\n");
  Packet in;
  Frame pic;
  DecodeScratch scratch;
  // The picture size: the Info row's, else what the key frame decodes to.
  uint32_t w = haveInfo ? static_cast<uint32_t>(info.width) : 0;
  uint32_t h = haveInfo ? static_cast<uint32_t>(info.height) : 0;
  // A separate probe decoder finds the size, so dec still starts the walk with no state from this
  // trial decode; pic is emptied afterwards.
  if (!haveInfo) {
    CodecContext probe;
    probe.ctx = OpenDecoder(h264);
    if (probe.ctx == nullptr || !DecodeRow(probe.ctx, in.p, start, pic.f, scratch))
      return fail("\ndecode video error!  natcheck");
    w = static_cast<uint32_t>(pic.f->width);
    h = static_cast<uint32_t>(pic.f->height);
    av_frame_unref(pic.f);
  }
  // 4:2:0 pictures have even sides.
  w &= ~1u;
  h &= ~1u;
  if (w < 2 || h < 2 || w > kMaxPictureSide || h > kMaxPictureSide) return fail("\n Convert picture size unusable!");
  report_.width = w;
  report_.height = h;

  const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
  if (encoder == nullptr) return fail("\n2avi codec not found\n");
  enc_.ctx = avcodec_alloc_context3(encoder);
  if (enc_.ctx == nullptr) return fail("\n2avi alloc context fail!\n");
  enc_.ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  enc_.ctx->bit_rate = kBitRate;
  enc_.ctx->width = static_cast<int>(w);
  enc_.ctx->height = static_cast<int>(h);
  // A time base of 1/fps, with pts rising by one per picture, makes each encoded picture last
  // exactly one frame.
  enc_.ctx->time_base = AVRational{1, static_cast<int>(report_.fps)};
  enc_.ctx->framerate = AVRational{static_cast<int>(report_.fps), 1};
  enc_.ctx->gop_size = kKeyInterval;
  enc_.ctx->max_b_frames = 0;
  enc_.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  enc_.ctx->thread_count = 1;
  if (avcodec_open2(enc_.ctx, encoder, nullptr) < 0) return fail("\n2avi could not open codec\n");

  AviHeaderParams params;
  params.width = w;
  params.height = h;
  // Taken from the span counted before the walk, because the header is written before any chunk.
  params.videoFrames = static_cast<uint32_t>(videoCount);
  params.fps = report_.fps;
  params.audio = report_.audio;
  params.audioLength = static_cast<uint32_t>(audioCount);
  if (!writer_.open(aviPath, params)) return fail("\n open avi fd fail");

  FrameStore::RowWalk rows(store, range, !hasAudio);
  if (!rows.ready()) return fail("\n Convert stmt prepare fail 4!");

  Frame scaled;
  SwsContext *sws = nullptr;
  // Holds sws by reference, so it frees whatever cached context exists at exit, including one that
  // sws_getCachedContext replaced.
  struct FreeSws {
    SwsContext *&s;
    ~FreeSws() { sws_freeContext(s); }
  } freeSws{sws};
  // Video and sound rows both count. For example, 250 pictures and 500 sound frames give a total
  // of 750, so progress is 0.5 after 375 rows.
  const double total = static_cast<double>(videoCount + audioCount);
  int64_t done = 0, pts = 0;
  FrameRow row;
  FrameStore::RowWalk::Step step;
  while ((step = rows.next(row)) != FrameStore::RowWalk::kEnd) {
    if (step == FrameStore::RowWalk::kFailed) return fail("\n Convert store read failed");
    if (step == FrameStore::RowWalk::kDamaged) return fail("\n out_size is -1 ,fail!");
    // The stop flag is checked before each row, so a stop ends the run after the current row at
    // most; stopped lets callers tell a cancel from a failure.
    if (stop.load()) {
      report_.stopped = true;
      return fail("\n Convert stopped");
    }
    if (row.isVideo) {
      if (!DecodeRow(dec.ctx, in.p, row, pic.f, scratch)) return fail("\ndecode video error!  natcheck");
      AVFrame *src = pic.f;
      // Scaling happens only when the decoded picture differs from the chosen size or is not YUV
      // 4:2:0, and sws_getCachedContext reuses the context while the input stays the same.
      if (pic.f->width != static_cast<int>(w) || pic.f->height != static_cast<int>(h) ||
          pic.f->format != AV_PIX_FMT_YUV420P) {
        sws = sws_getCachedContext(sws, pic.f->width, pic.f->height, static_cast<AVPixelFormat>(pic.f->format),
                                   static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
        if (sws == nullptr) return fail("\n Convert picture cannot be scaled");
        // One picture buffer for the whole conversion; a copy is made only while the encoder
        // still holds the previous picture.
        if (scaled.f->buf[0] == nullptr) {
          scaled.f->width = static_cast<int>(w);
          scaled.f->height = static_cast<int>(h);
          scaled.f->format = AV_PIX_FMT_YUV420P;
          if (av_frame_get_buffer(scaled.f, 0) < 0) return fail("\n Convert out of memory");
        } else if (av_frame_make_writable(scaled.f) < 0) {
          return fail("\n Convert out of memory");
        }
        sws_scale(sws, pic.f->data, pic.f->linesize, 0, pic.f->height, scaled.f->data, scaled.f->linesize);
        src = scaled.f;
      }
      src->pts = pts++;
      // With the type cleared, the encoder picks key pictures by gop_size instead of copying the
      // source's types.
      src->pict_type = AV_PICTURE_TYPE_NONE;
      bool ok = encode(src);
      av_frame_unref(pic.f);
      // The writer's own error is preferred when it has one; otherwise a fixed message is used.
      if (!ok) return fail(writer_.error().empty() ? "\n out_size is -1 ,fail!" : writer_.error().c_str());
    } else {
      if (!writer_.writeAudio(row.frame.data(), row.frame.size()))
        return fail(writer_.error().empty() ? "\n out_size is -1 ,fail!" : writer_.error().c_str());
    }
    ++done;
    progress = static_cast<float>(static_cast<double>(done) / total);
  }
  // Whatever the encoder still holds goes out before the index.
  if (!encode(nullptr)) return fail("\n Convert encoder flush failed");
  if (!writer_.finish()) return fail(writer_.error().c_str());

  // The counts are those the writer actually wrote, which may differ from the header counts taken
  // before the walk.
  report_.videoFrames = writer_.videoChunks();
  report_.audioFrames = writer_.audioChunks();
  report_.ok = true;
  progress = 1.0f;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  MEDIA_INFO("\n\n !!! - Convert resoluation %ux%u len:%ds framerate:%u, spend %lld ms - !!!\n", w, h,
             static_cast<int>((last - first) / 1000), report_.fps, static_cast<long long>(spent.count()));
  return report_;
}

}  // namespace

// n pictures span n - 1 intervals. For example, 2 pictures at 0 ms and 1 ms give 1000, which is
// clamped to 240.
uint32_t ExportFrameRate(uint32_t videoFrames, int64_t firstMs, int64_t lastMs) {
  if (videoFrames < 2 || lastMs <= firstMs) return 1;
  double f = std::round(static_cast<double>(videoFrames - 1) * 1000.0 / static_cast<double>(lastMs - firstMs));
  if (f < 1) return 1;
  if (f > kMaxFps) return kMaxFps;
  return static_cast<uint32_t>(f);
}

AviExportReport ExportRecordingToAvi(const std::string &storePath, const std::string &aviPath, int startSecond,
                                     int endSecond, int channel) {
  // An out-of-range channel returns a report with ok false before any global array is touched.
  if (channel < 0 || channel >= kConvertChannels) {
    AviExportReport r;
    r.message = "no such channel";
    return r;
  }
  Export e(channel);
  return e.run(storePath, aviPath, startSecond, endSecond);
}

int Convert2AVI(const std::string &storePath, const std::string &aviPath, int startSecond, int endSecond,
                int channel) {
  return ExportRecordingToAvi(storePath, aviPath, startSecond, endSecond, channel).ok ? 16 : -1;
}

}  // namespace ostrel::browse
