#include "video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "codec_log.h"
#include "media_log.h"

namespace ostrel::media {

namespace {

constexpr uint32_t kMaxDisplaySide = 2048;
// R, G, B, A bytes: the layout of the view's texture, so an upload is a plain copy and the GL
// driver never repacks 3-byte pixels.
constexpr size_t kPixelBytes = VideoDecoder::kPixelBytes;
constexpr AVPixelFormat kDisplayFormat = AV_PIX_FMT_RGBA;

// A video codec and the log lines of its failures.
struct VideoCodec {
  AVCodecID id;
  const char *missing, *allocFailed, *openFailed;
};
constexpr VideoCodec kH264{AV_CODEC_ID_H264, "Find codec for H.264 error!\n", "alloc context for H.264 fail!\n",
                           "avcodec_open for H.264 fail!\n"};
constexpr VideoCodec kMpeg4{AV_CODEC_ID_MPEG4, "Find codec error!\n", "alloc context fail!\n", "avcodec_open fail!\n"};

// The codec's decoder, or null (logged) when libavcodec has none.
const AVCodec *FindDecoder(const VideoCodec &c) {
  const AVCodec *codec = avcodec_find_decoder(c.id);
  if (codec == nullptr) MEDIA_ERR("%s", c.missing);
  return codec;
}

AVCodecContext *OpenDecoder(const VideoCodec &c, void *opaque, int (*getBuffer)(AVCodecContext *, AVFrame *, int)) {
  const AVCodec *codec = FindDecoder(c);
  if (codec == nullptr) return nullptr;
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) {
    MEDIA_ERR("%s", c.allocFailed);
    return nullptr;
  }
  // Live pictures are shown as they arrive: no frame threading and no reordering delay.
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_count = 1;
  ctx->opaque = opaque;
  ctx->get_buffer2 = getBuffer;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    MEDIA_ERR("%s", c.openFailed);
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// The decoders' picture buffers. libavcodec's own pool keeps every buffer it ever made until the
// decoder closes, and it makes one more each time a tick decodes two pictures while the view still
// shows an older one; a playing tile needs two (the picture shown, which is also the next one's
// reference, and the one being decoded). This pool keeps one spare and gives any other buffer
// back when the decoder next asks for one: each buffer is a mapping of its own, so its memory
// leaves the process with it (a freed heap block would stay with the process).
class VideoDecoder::FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  ~FramePool() {
    for (const Block &b : spare_) munmap(b.bytes, b.size);
  }

  // A buffer for one picture of frame's format and size, laid out as libavcodec lays out its own.
  int get(AVCodecContext *ctx, AVFrame *frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &w, &h, align);
    // Rows a multiple of the decoder's alignment in every plane (widening the rows, never
    // aligning a plane's rows alone: some decoders take the chroma rows as half the luma rows).
    int linesize[4] = {};
    for (;;) {
      if (av_image_fill_linesizes(linesize, format, w) < 0) return AVERROR(EINVAL);
      bool aligned = true;
      for (int i = 0; i < 4; ++i) aligned = aligned && (align[i] <= 0 || linesize[i] % align[i] == 0);
      if (aligned) break;
      w += w & ~(w - 1);
    }
    const ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, h, lines) < 0) return AVERROR(EINVAL);
    // Each plane starts aligned, with the slack after it that the decoders' vector code reads into.
    constexpr size_t kAlign = 64, kSlack = 16 + kAlign - 1;
    size_t offset[4] = {}, total = 0;
    for (int i = 0; i < 4 && planeBytes[i] > 0; ++i) {
      offset[i] = total;
      total += (planeBytes[i] + kSlack + kAlign - 1) / kAlign * kAlign;
    }
    if (total == 0) return AVERROR(EINVAL);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    total = (total + page - 1) / page * page;

    Block b{};
    std::vector<Block> extra;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (total != size_) {
        // Another picture size: no spare fits it.
        extra.swap(spare_);
        size_ = total;
      }
      // Buffers let go beyond the spare (after a tick that decoded several pictures) go here, on
      // the decoding side, rather than where they were let go: that may be the GUI thread.
      while (spare_.size() > kSpares) {
        extra.push_back(spare_.back());
        spare_.pop_back();
      }
      if (!spare_.empty()) {
        b = spare_.back();
        spare_.pop_back();
      }
    }
    for (const Block &x : extra) munmap(x.bytes, x.size);
    if (b.bytes == nullptr) {
      void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return AVERROR(ENOMEM);
      b = Block{static_cast<uint8_t *>(m), total};
    }
    auto *held = new Held{shared_from_this(), b};
    frame->buf[0] = av_buffer_create(b.bytes, b.size, &FramePool::release, held, 0);
    if (frame->buf[0] == nullptr) {
      release(held, b.bytes);
      return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4; ++i) {
      frame->data[i] = planeBytes[i] > 0 ? b.bytes + offset[i] : nullptr;
      frame->linesize[i] = planeBytes[i] > 0 ? linesize[i] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
  }

 private:
  static constexpr size_t kSpares = 1;
  struct Block {
    uint8_t *bytes = nullptr;
    size_t size = 0;
  };
  struct Held {
    std::shared_ptr<FramePool> pool;
    Block block;
  };

  // Called by libavcodec when the last reference to a buffer goes, on whichever thread that is.
  static void release(void *opaque, uint8_t *) {
    auto *held = static_cast<Held *>(opaque);
    held->pool->put(held->block);
    delete held;
  }
  void put(const Block &b) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (b.size == size_) {
        spare_.push_back(b);
        return;
      }
    }
    munmap(b.bytes, b.size);
  }

  std::mutex mutex_;
  std::vector<Block> spare_;
  size_t size_ = 0;  // bytes of a buffer for the picture size being decoded
};

int VideoDecoder::getPictureBuffer(AVCodecContext *ctx, AVFrame *frame, int flags) {
  auto *self = static_cast<VideoDecoder *>(ctx->opaque);
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  constexpr uint64_t kNotInMemory = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
  if (self == nullptr || !self->pool_ || ctx->codec_type != AVMEDIA_TYPE_VIDEO || d == nullptr ||
      (d->flags & kNotInMemory) != 0 || (ctx->codec->capabilities & AV_CODEC_CAP_DR1) == 0)
    return avcodec_default_get_buffer2(ctx, frame, flags);
  return self->pool_->get(ctx, frame);
}

void FitPicture(uint32_t w, uint32_t h, uint32_t &ow, uint32_t &oh) {
  ow = w;
  oh = h;
  if (w <= kMaxDisplaySide && h <= kMaxDisplaySide) return;
  if (w >= h) {
    ow = kMaxDisplaySide;
    oh = std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<uint64_t>(h) * kMaxDisplaySide / w));
  } else {
    oh = kMaxDisplaySide;
    ow = std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<uint64_t>(w) * kMaxDisplaySide / h));
  }
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() {
  avcodec_free_context(&h264_);
  avcodec_free_context(&mpeg4_);
  av_packet_free(&packet_);
  av_frame_free(&scratch_);
  av_frame_free(&picture_);
  sws_freeContext(sws_);
  sws_freeContext(sws_rgba_);
  sws_freeContext(sws_shown_);
  sws_freeContext(sws_place_);
  dropPlanes(frames_[0]);
  dropPlanes(frames_[1]);
}

bool VideoDecoder::open() {
  RouteCodecLog();
  if (opened_) return true;
  if (!pool_) pool_ = std::make_shared<FramePool>();
  const bool mpeg4 = FindDecoder(kMpeg4) != nullptr;
  const bool h264 = FindDecoder(kH264) != nullptr;
  if (packet_ == nullptr) packet_ = av_packet_alloc();
  if (scratch_ == nullptr) scratch_ = av_frame_alloc();
  if (picture_ == nullptr) picture_ = av_frame_alloc();
  if (picture_ == nullptr || scratch_ == nullptr) MEDIA_ERR("alloc frame error !\n");
  opened_ = h264 && mpeg4 && packet_ != nullptr && scratch_ != nullptr && picture_ != nullptr;
  return opened_;
}

AVCodecContext *VideoDecoder::contextFor(bool h264) {
  // A decoder's state is most of a megabyte for H.264: each is made when the first frame of its
  // codec comes, so a channel that never plays, or plays the other codec, holds none.
  AVCodecContext *&ctx = h264 ? h264_ : mpeg4_;
  bool &failed = h264 ? h264Failed_ : mpeg4Failed_;
  if (ctx != nullptr || !opened_ || failed) return ctx;
  ctx = OpenDecoder(h264 ? kH264 : kMpeg4, this, &VideoDecoder::getPictureBuffer);
  failed = ctx == nullptr;
  return ctx;
}

DecodeResult VideoDecoder::decode(const uint8_t *frame, size_t length, bool h264) {
  if (frame == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    MEDIA_ERR("\ninbuf=0x%p, inbuf_size=%zu", static_cast<const void *>(frame), length);
    return DecodeResult::kError;
  }
  AVCodecContext *ctx = contextFor(h264);
  if (ctx == nullptr || packet_ == nullptr) return DecodeResult::kError;
  padded_.assign(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded_.data(), frame, length);
  packet_->data = padded_.data();
  packet_->size = static_cast<int>(length);
  int rc = avcodec_send_packet(ctx, packet_);
  bool got = false;
  for (;;) {
    int r = avcodec_receive_frame(ctx, scratch_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      rc = r;
      break;
    }
    av_frame_unref(picture_);
    av_frame_move_ref(picture_, scratch_);
    got = true;
    has_picture_ = true;
  }
  packet_->data = nullptr;
  packet_->size = 0;
  if (got) return DecodeResult::kPicture;
  if (rc < 0 && rc != AVERROR(EAGAIN)) {
    MEDIA_BAD_INPUT("\ndecode video error!");
    return DecodeResult::kError;
  }
  return DecodeResult::kNoPictureYet;
}

int VideoDecoder::do_video_stream_decode(const uint8_t *frame, size_t length, bool h264) {
  return decode(frame, length, h264) == DecodeResult::kPicture ? 0 : -1;
}

int VideoDecoder::PreDecodeGetResolution(const uint8_t *frame, size_t length, bool h264, int &width, int &height) {
  if (decode(frame, length, h264) != DecodeResult::kPicture) {
    MEDIA_ERR("\ndecode video error!");
    return -1;
  }
  width = picture_->width;
  height = picture_->height;
  MEDIA_INFO("\nVideo resoulation : %d x %d ", width, height);
  return 0;
}

int VideoDecoder::decodedWidth() const { return has_picture_ ? picture_->width : 0; }
int VideoDecoder::decodedHeight() const { return has_picture_ ? picture_->height : 0; }

void VideoDecoder::FrameFree::operator()(AVFrame *f) const { av_frame_free(&f); }

void VideoDecoder::dropPlanes(DisplayFrame &f) {
  av_frame_free(&f.planes);
  f.kept = false;
  f.hasScaled = false;
}

int VideoDecoder::allocFrame(DisplayFrame &f, uint32_t width, uint32_t height) {
  // The buffer is the picture's own size: the texture takes any size, so a margin up to the next
  // power of two would only be memory (2048 x 1024 x 4 bytes twice for a 720p picture).
  const uint32_t dw = width, dh = height;
  const size_t line = static_cast<size_t>(dw) * kPixelBytes;
  const size_t bytes = line * dh;
  try {
    // The scaler may write a little past the last pixel of a row with its vector code: into the
    // next row's start before that row is converted, or, after the last row, into this slack.
    f.display.assign(bytes + 64, 0);
  } catch (const std::bad_alloc &) {
    MEDIA_ERR("\nAlloc buffer size failed!");
    f = DisplayFrame{};
    return -1;
  }
  f.display_w = dw;
  f.display_h = dh;
  f.picture_w = width;
  f.picture_h = height;
  f.line_size = line;
  f.move_right = static_cast<size_t>((dw - width) / 2) * kPixelBytes;
  f.move_down = (dh - height) / 2;
  MEDIA_INFO("\n display = %u x %u, resolution = %u x %u\n", dw, dh, width, height);
  return 0;
}

int VideoDecoder::allocBufSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxDisplaySide || height > kMaxDisplaySide) {
    MEDIA_ERR("\nAlloc buffer size failed!");
    return -1;
  }
  std::lock_guard<std::mutex> lock(display_mutex_);
  back_ready_ = false;
  dropPlanes(frames_[0]);
  dropPlanes(frames_[1]);
  if (allocFrame(frames_[0], width, height) != 0 || allocFrame(frames_[1], width, height) != 0) {
    frames_[0] = DisplayFrame{};
    frames_[1] = DisplayFrame{};
    return -1;
  }
  return 0;
}

void VideoDecoder::freeBuf() {
  std::lock_guard<std::mutex> lock(display_mutex_);
  dropPlanes(frames_[0]);
  dropPlanes(frames_[1]);
  frames_[0] = DisplayFrame{};
  frames_[1] = DisplayFrame{};
  back_ready_ = false;
}

bool VideoDecoder::convertPicture() {
  back_ready_ = false;
  if (!has_picture_ || picture_->width <= 0 || picture_->height <= 0) return false;
  uint32_t w = 0, h = 0;
  FitPicture(static_cast<uint32_t>(picture_->width), static_cast<uint32_t>(picture_->height), w, h);
  if (w > kMaxDisplaySide || h > kMaxDisplaySide) return false;
  // The view reads only the front frame, so the back one is written without the display lock.
  DisplayFrame &back = frames_[1 - front_];
  dropPlanes(back);
  if (w != back.picture_w || h != back.picture_h || back.display.empty()) {
    if (allocFrame(back, w, h) != 0) return false;
  }
  sws_ = sws_getCachedContext(sws_, picture_->width, picture_->height, static_cast<AVPixelFormat>(picture_->format),
                              static_cast<int>(w), static_cast<int>(h), kDisplayFormat, SWS_BICUBIC, nullptr,
                              nullptr, nullptr);
  if (sws_ == nullptr) return false;
  // Converted straight into its centred place: one pass over the picture's bytes, not two.
  uint8_t *dst[4] = {back.picture(), nullptr, nullptr, nullptr};
  int stride[4] = {static_cast<int>(back.line_size), 0, 0, 0};
  sws_scale(sws_, picture_->data, picture_->linesize, 0, picture_->height, dst, stride);
  back_ready_ = true;
  return true;
}

namespace {

// Planar 8-bit Y, U, V layouts the view's shader draws, with their chroma subsampling.
struct PlanarLayout {
  AVPixelFormat format;
  int shiftX, shiftY;
  bool fullRange;
};
constexpr PlanarLayout kPlanarLayouts[] = {
    {AV_PIX_FMT_YUV420P, 1, 1, false},  {AV_PIX_FMT_YUVJ420P, 1, 1, true}, {AV_PIX_FMT_YUV422P, 1, 0, false},
    {AV_PIX_FMT_YUVJ422P, 1, 0, true}, {AV_PIX_FMT_YUV444P, 0, 0, false}, {AV_PIX_FMT_YUVJ444P, 0, 0, true},
};

const PlanarLayout *LayoutOf(int format) {
  for (const PlanarLayout &l : kPlanarLayouts)
    if (l.format == format) return &l;
  return nullptr;
}

}  // namespace

bool VideoDecoder::keepPicture(int placeWidth, int placeHeight) {
  back_ready_ = false;
  if (!has_picture_ || picture_->width <= 0 || picture_->height <= 0) return false;
  const uint32_t w = static_cast<uint32_t>(picture_->width), h = static_cast<uint32_t>(picture_->height);
  if (LayoutOf(picture_->format) == nullptr || w > kMaxDisplaySide || h > kMaxDisplaySide) return convertPicture();
  // The view reads only the front frame, so the back one is written without the display lock.
  DisplayFrame &back = frames_[1 - front_];
  dropPlanes(back);
  back.planes = av_frame_alloc();
  if (back.planes == nullptr || av_frame_ref(back.planes, picture_) < 0) {
    dropPlanes(back);
    return false;
  }
  // A kept picture needs no R, G, B, A buffer: that memory goes.
  std::vector<uint8_t>().swap(back.display);
  back.kept = true;
  back.display_w = back.picture_w = w;
  back.display_h = back.picture_h = h;
  back.line_size = static_cast<size_t>(w) * kPixelBytes;
  back.move_right = back.move_down = 0;
  // A view showing the picture smaller gets it at its own size: the upload and the texture are a
  // fraction of the picture's (a sixth of a 720p picture in a tile of a six-tile wall). The
  // planes stay as they are for snapshots. A place too small to matter (a view not yet laid out)
  // is not scaled to.
  constexpr int kSmallestPlace = 16;
  if (placeWidth >= kSmallestPlace && placeHeight >= kSmallestPlace &&
      (static_cast<uint32_t>(placeWidth) < w || static_cast<uint32_t>(placeHeight) < h))
    scalePlanes(back, std::min<int>(placeWidth, static_cast<int>(w)), std::min<int>(placeHeight, static_cast<int>(h)));
  back_ready_ = true;
  return true;
}

bool VideoDecoder::scalePlanes(DisplayFrame &f, int width, int height) {
  const PlanarLayout *l = LayoutOf(f.planes->format);
  if (l == nullptr) return false;
  // Exactly the place's size, with a chroma sample per pixel (the picture's own range): the view
  // draws each of the copy's samples onto one pixel of its place, taking them as they are, where
  // it would have to filter subsampled chroma and a copy a pixel off the place's size.
  width = std::max(1, width);
  height = std::max(1, height);
  const AVPixelFormat format = l->fullRange ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
  AVFrame *out = f.scaled.get();
  if (out == nullptr || out->width != width || out->height != height || out->format != format) {
    f.scaled.reset(av_frame_alloc());
    out = f.scaled.get();
    if (out == nullptr) return false;
    out->width = width;
    out->height = height;
    out->format = format;
    if (av_frame_get_buffer(out, 0) < 0) {
      f.scaled.reset();
      return false;
    }
  }
  out->color_range = f.planes->color_range;
  out->colorspace = f.planes->colorspace;
  sws_place_ = sws_getCachedContext(sws_place_, f.planes->width, f.planes->height,
                                    static_cast<AVPixelFormat>(f.planes->format), width, height, format, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
  if (sws_place_ == nullptr) return false;
  sws_scale(sws_place_, f.planes->data, f.planes->linesize, 0, f.planes->height, out->data, out->linesize);
  f.hasScaled = true;
  return true;
}

bool VideoDecoder::shownPlanes(PicturePlanes &out, int placeWidth, int placeHeight) const {
  const DisplayFrame &f = front();
  if (!f.kept || f.planes == nullptr) return false;
  const PlanarLayout *l = LayoutOf(f.planes->format);
  if (l == nullptr) return false;
  out = PicturePlanes{};
  out.pictureWidth = f.planes->width;
  out.pictureHeight = f.planes->height;
  const AVFrame *from = f.planes;
  if (f.hasScaled && f.scaled != nullptr) {
    out.scaled = true;
    out.width = f.scaled->width;
    out.height = f.scaled->height;
    if (!out.tooSmallFor(placeWidth, placeHeight)) from = f.scaled.get();
  }
  out.scaled = from != f.planes;
  out.width = from->width;
  out.height = from->height;
  for (int i = 0; i < 3; ++i) {
    out.plane[i] = from->data[i];
    out.stride[i] = from->linesize[i];
  }
  const PlanarLayout *own = LayoutOf(from->format);
  out.chromaShiftX = own != nullptr ? own->shiftX : l->shiftX;
  out.chromaShiftY = own != nullptr ? own->shiftY : l->shiftY;
  out.fullRange = l->fullRange || f.planes->color_range == AVCOL_RANGE_JPEG;
  out.bt709 = f.planes->colorspace == AVCOL_SPC_BT709;
  return true;
}

bool VideoDecoder::shownRgba(std::vector<uint8_t> &out, uint32_t &width, uint32_t &height) {
  std::lock_guard<std::mutex> lock(display_mutex_);
  const DisplayFrame &f = front();
  width = f.picture_w;
  height = f.picture_h;
  if (width == 0 || height == 0) return false;
  const size_t row = static_cast<size_t>(width) * kPixelBytes;
  try {
    out.assign(row * height + 64, 0);
  } catch (const std::bad_alloc &) {
    MEDIA_ERR("alloc picture_buf fail\n");
    return false;
  }
  if (f.kept && f.planes != nullptr) {
    // The same conversion as convertPicture's, so a snapshot looks as it always did.
    sws_shown_ = sws_getCachedContext(sws_shown_, f.planes->width, f.planes->height,
                                      static_cast<AVPixelFormat>(f.planes->format), static_cast<int>(width),
                                      static_cast<int>(height), kDisplayFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws_shown_ == nullptr) return false;
    uint8_t *dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {static_cast<int>(row), 0, 0, 0};
    sws_scale(sws_shown_, f.planes->data, f.planes->linesize, 0, f.planes->height, dst, stride);
  } else {
    const uint8_t *from = f.picture();
    if (from == nullptr) return false;
    for (uint32_t y = 0; y < height; ++y) std::memcpy(out.data() + y * row, from + y * f.line_size, row);
  }
  out.resize(row * height);
  return true;
}

void VideoDecoder::publishPicture(int64_t timeMs) {
  std::lock_guard<std::mutex> lock(display_mutex_);
  if (!back_ready_) return;
  front_ = 1 - front_;
  back_ready_ = false;
  ++published_;
  frames_[front_].time_ms = timeMs;
  // The picture shown until now is not read again: its planes go back to the decoder now rather
  // than after the next decode, so the decoder needs one picture buffer fewer (a picture's worth
  // of memory per tile). Nothing writes the back frame meanwhile: the decoding side publishes
  // only between its own conversions.
  dropPlanes(frames_[1 - front_]);
}

bool VideoDecoder::do_yuv2rgb() {
  if (!convertPicture()) return false;
  publishPicture();
  return true;
}

void VideoDecoder::do_flush_avcodec() {
  if (h264_ != nullptr) avcodec_flush_buffers(h264_);
  if (mpeg4_ != nullptr) avcodec_flush_buffers(mpeg4_);
}

std::vector<uint8_t> VideoDecoder::GetRGBAfromVideo(int width, int height) {
  std::vector<uint8_t> out;
  if (!has_picture_ || width <= 0 || height <= 0 || width > 16384 || height > 16384) return out;
  sws_rgba_ = sws_getCachedContext(sws_rgba_, picture_->width, picture_->height,
                                   static_cast<AVPixelFormat>(picture_->format), width, height, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws_rgba_ == nullptr) return out;
  const int rgb_bytes = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
  std::vector<uint8_t> rgb(static_cast<size_t>(rgb_bytes) + 64);
  uint8_t *dst[4] = {};
  int stride[4] = {};
  av_image_fill_arrays(dst, stride, rgb.data(), AV_PIX_FMT_RGB24, width, height, 1);
  sws_scale(sws_rgba_, picture_->data, picture_->linesize, 0, picture_->height, dst, stride);
  try {
    out.resize(static_cast<size_t>(width) * height * 4);
  } catch (const std::bad_alloc &) {
    MEDIA_ERR("alloc picture_buf fail\n");
    return {};
  }
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
    out[i * 4 + 0] = rgb[i * 3 + 0];
    out[i * 4 + 1] = rgb[i * 3 + 1];
    out[i * 4 + 2] = rgb[i * 3 + 2];
    out[i * 4 + 3] = 0;
  }
  return out;
}

}  // namespace ostrel::media
