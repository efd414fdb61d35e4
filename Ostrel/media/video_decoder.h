// The decoder stage for pictures: one stored video frame in, the newest decoded picture out, in
// one of two forms:
// - kept as the decoder left it (keepPicture): its Y, U and V planes are shared with the decoder,
//   not copied, and the video view uploads them as they are and converts them in its shader. This
//   is the live road: no colour conversion and a third of the bytes of R, G, B, A on the way to
//   the GPU. When the view shows it smaller than it is, a copy scaled to the view's size (with a
//   chroma sample per pixel) goes with it and is what the view uploads; the planes themselves stay
//   for snapshots;
// - converted to R, G, B, A bytes (A opaque) in a buffer of the picture's own size
//   (convertPicture): for pictures whose layout the shader does not take, for snapshots and for
//   the thumbnail.
//
// Decoding is used from one thread at a time (the GUI thread, or a decode worker the view owns).
// The picture is double-buffered: the decoding side fills the back frame while the view uploads
// or snapshots the front one, and publishPicture swaps them under the display lock, so a picture
// is never seen half-written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ostrel::media {

enum class DecodeResult {
  kPicture,       // a picture came out
  kNoPictureYet,  // accepted; the decoder holds it back (not an error)
  kError,         // the frame could not be decoded
};

// A kept picture's three planes as the decoder left them (8 bits a sample), for the upload.
struct PicturePlanes {
  int width = 0, height = 0;
  const uint8_t *plane[3] = {};
  int stride[3] = {};
  int chromaShiftX = 0, chromaShiftY = 0;  // chroma planes are width >> x by height >> y
  bool fullRange = false;                  // 0-255 samples (JPEG range) rather than 16-235
  bool bt709 = false;                      // HD colours rather than SD ones
  bool scaled = false;                     // the copy scaled to the view, not the picture's own size
  int pictureWidth = 0, pictureHeight = 0;  // the picture's own size, scaled or not

  // A scaled copy too small for a place of placeWidth x placeHeight pixels (0 x 0: any): the
  // place has grown since the copy was scaled for it (into full screen), and the picture's own
  // planes show it until the next picture comes at the place's size.
  bool tooSmallFor(int placeWidth, int placeHeight) const {
    return scaled && (width < std::min(placeWidth, pictureWidth) - 1 || height < std::min(placeHeight, pictureHeight) - 1);
  }
};

// The video decoder as the player sees it.
class VideoStage {
 public:
  virtual ~VideoStage() = default;
  virtual DecodeResult decode(const uint8_t *frame, size_t length, bool h264) = 0;
};

// A picture larger than 2048 on either side is scaled to fit, keeping its aspect ratio.
void FitPicture(uint32_t width, uint32_t height, uint32_t &outWidth, uint32_t &outHeight);

class VideoDecoder : public VideoStage {
 public:
  // Bytes per pixel in both frames: R, G, B, A.
  static constexpr size_t kPixelBytes = 4;

  VideoDecoder();
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder &) = delete;
  VideoDecoder &operator=(const VideoDecoder &) = delete;

  // Readies the H.264 and MPEG-4 Part 2 decoders (each is made at the first frame of its codec).
  // False when either is missing.
  bool open();

  DecodeResult decode(const uint8_t *frame, size_t length, bool h264) override;
  // 0 when a picture came out, -1 otherwise.
  int do_video_stream_decode(const uint8_t *frame, size_t length, bool h264);
  // Decodes a frame and reports the decoder's picture size: 0, or -1 when no picture came out.
  int PreDecodeGetResolution(const uint8_t *frame, size_t length, bool h264, int &width, int &height);

  // Converts the newest picture and shows it (convertPicture, then publishPicture).
  bool do_yuv2rgb();
  // Converts the newest picture into the back frame; the frames follow the picture's size. The
  // shown picture does not change.
  bool convertPicture();
  // Puts the newest picture into the back frame as the decoder left it (shared, not copied) when
  // the view can draw its planes, else converts it. False when there is no picture. A view that
  // shows it smaller than it is (placeWidth x placeHeight pixels, 0 when unknown) gets a copy of
  // the planes scaled to its place beside them, in the 4:4:4 layout of the picture's range.
  bool keepPicture(int placeWidth = 0, int placeHeight = 0);
  // The converted picture becomes the shown one (the front frame); `timeMs` is its stream time,
  // kept with it (shownTime).
  void publishPicture(int64_t timeMs = 0);
  // Sizes both frames' R, G, B, A buffers for a picture of width x height (already fitted to
  // 2048). 0 or -1.
  int allocBufSize(uint32_t width, uint32_t height);
  void freeBuf();
  // Flushes both decoders (a seek, or the view going away).
  void do_flush_avcodec();
  // The newest picture scaled to width x height as R, G, B, 0 bytes; empty when there is none.
  std::vector<uint8_t> GetRGBAfromVideo(int width, int height);

  // ---- The shown picture (read under the display lock) ----
  std::mutex &displayMutex() { return display_mutex_; }
  uint32_t displayWidth() const { return front().display_w; }
  uint32_t displayHeight() const { return front().display_h; }
  uint32_t pictureWidth() const { return front().picture_w; }
  uint32_t pictureHeight() const { return front().picture_h; }
  size_t lineSize() const { return front().line_size; }         // bytes per row
  size_t imageMoveRight() const { return front().move_right; }  // bytes
  size_t imageMoveDown() const { return front().move_down; }    // rows
  // The picture's top-left pixel inside the display buffer, rows lineSize() apart (snapshots
  // read it).
  const uint8_t *pictureBuffer() const { return front().picture(); }
  // The R, G, B, A buffer (the picture fills it; rows lineSize() apart).
  const uint8_t *displayBuffer() const { return front().display.data(); }
  // The shown picture is kept as planes (and not converted): fills `out`. Under the display lock.
  // The scaled copy when there is one and it is not too small for the place (tooSmallFor), else
  // the decoder's planes.
  bool shownPlanes(PicturePlanes &out, int placeWidth = 0, int placeHeight = 0) const;
  // The shown picture as R, G, B, A bytes of its own size, rows width * 4 apart, whichever form it
  // is in; false before a picture. Takes the display lock itself.
  bool shownRgba(std::vector<uint8_t> &out, uint32_t &width, uint32_t &height);
  // How many pictures have been published (a new one changes it). With shownTime, under the
  // display lock, it names the picture that is shown now: one drawn on another thread is reported
  // as what it is, even when a newer one was published after the drawing was asked for.
  uint64_t publishedPictures() const { return published_; }
  // The stream time published with the shown picture.
  int64_t shownTime() const { return front().time_ms; }
  // Size of the decoder's latest picture, before fitting.
  int decodedWidth() const;
  int decodedHeight() const;

 private:
  // One picture: converted into display, or kept as the decoder's planes in planes.
  struct FrameFree {
    void operator()(AVFrame *f) const;
  };
  struct DisplayFrame {
    uint32_t display_w = 0, display_h = 0, picture_w = 0, picture_h = 0;
    size_t line_size = 0, move_right = 0, move_down = 0;
    std::vector<uint8_t> display;
    AVFrame *planes = nullptr;  // a reference to the decoder's picture, or null
    bool kept = false;          // this frame's picture is the planes, not display
    // The planes scaled to the view's place (a buffer of its own, kept for the next picture of
    // the same size); used when hasScaled.
    std::unique_ptr<AVFrame, FrameFree> scaled;
    bool hasScaled = false;
    int64_t time_ms = 0;  // the stream time it was published with
    // The picture's top-left pixel in display (rows line_size apart); null before a picture.
    uint8_t *picture() { return display.empty() ? nullptr : display.data() + move_down * line_size + move_right; }
    const uint8_t *picture() const {
      return display.empty() ? nullptr : display.data() + move_down * line_size + move_right;
    }
  };

  // The decoders' picture buffers (FramePool, in video_decoder.cpp): a buffer the decoder and the
  // shown picture no longer hold goes back to the system beyond one spare.
  class FramePool;
  static int getPictureBuffer(AVCodecContext *ctx, AVFrame *frame, int flags);

  AVCodecContext *contextFor(bool h264);
  const DisplayFrame &front() const { return frames_[front_]; }
  static int allocFrame(DisplayFrame &f, uint32_t width, uint32_t height);
  static void dropPlanes(DisplayFrame &f);
  // Scales the kept planes of `f` into its scaled copy of width x height. False when it cannot.
  bool scalePlanes(DisplayFrame &f, int width, int height);

  std::shared_ptr<FramePool> pool_;  // shared with every buffer out of it, which may outlive this
  bool opened_ = false;
  AVCodecContext *h264_ = nullptr;
  AVCodecContext *mpeg4_ = nullptr;
  bool h264Failed_ = false, mpeg4Failed_ = false;  // made once and failed: not tried again
  AVPacket *packet_ = nullptr;
  AVFrame *scratch_ = nullptr;
  AVFrame *picture_ = nullptr;  // newest decoded picture
  bool has_picture_ = false;
  SwsContext *sws_ = nullptr;
  SwsContext *sws_rgba_ = nullptr;
  SwsContext *sws_shown_ = nullptr;  // kept pictures to R, G, B, A (snapshots), under the display lock
  SwsContext *sws_place_ = nullptr;  // kept pictures to the view's place, on the decoding side
  std::vector<uint8_t> padded_;  // the frame with the zero padding the decoders read ahead into

  std::mutex display_mutex_;
  // front_ changes only in publishPicture, under the display lock, while nothing converts.
  DisplayFrame frames_[2];
  int front_ = 0;
  bool back_ready_ = false;  // the back frame holds a picture not yet published
  uint64_t published_ = 0;
};

}  // namespace ostrel::media
