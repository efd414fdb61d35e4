// The decoder stage for pictures: one stored video frame in, the newest decoded picture converted
// to R, G, B, A bytes (A opaque) and placed centred in a display buffer whose sides are powers of
// two (256 to 2048). Four bytes a pixel is the texture's own layout: the video view's upload is a
// copy, where three would make the GL driver repack every pixel on the GUI thread.
//
// Decoding is used from one thread at a time (the GUI thread, or a decode worker the view owns).
// The converted picture is double-buffered: the decoding side converts into the back frame while
// the view uploads or snapshots the front one, and publishPicture swaps them under the display
// lock, so a picture is never seen half-written.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The video decoder as the player sees it.
class VideoStage {
 public:
  virtual ~VideoStage() = default;
  virtual DecodeResult decode(const uint8_t *frame, size_t length, bool h264) = 0;
};

// Display side for a picture side: 256, 512, 1024 or 2048.
uint32_t DisplaySide(uint32_t pictureSide);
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

  // Opens the H.264 and MPEG-4 Part 2 decoders. False when either is missing.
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
  // The converted picture becomes the shown one (the front frame).
  void publishPicture();
  // Sizes both frames for a picture of width x height (already fitted to 2048). 0 or -1.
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
  // Picture centred on black (the texture).
  const uint8_t *displayBuffer() const { return front().display.data(); }
  // How many pictures have been published (a new one changes it).
  uint64_t publishedPictures() const { return published_; }
  // Size of the decoder's latest picture, before fitting.
  int decodedWidth() const;
  int decodedHeight() const;

 private:
  // One converted picture, centred on black in display.
  struct DisplayFrame {
    uint32_t display_w = 0, display_h = 0, picture_w = 0, picture_h = 0;
    size_t line_size = 0, move_right = 0, move_down = 0;
    std::vector<uint8_t> display;
    // The picture's top-left pixel in display (rows line_size apart); null before a picture.
    uint8_t *picture() { return display.empty() ? nullptr : display.data() + move_down * line_size + move_right; }
    const uint8_t *picture() const {
      return display.empty() ? nullptr : display.data() + move_down * line_size + move_right;
    }
  };

  AVCodecContext *contextFor(bool h264);
  const DisplayFrame &front() const { return frames_[front_]; }
  static int allocFrame(DisplayFrame &f, uint32_t width, uint32_t height);

  AVCodecContext *h264_ = nullptr;
  AVCodecContext *mpeg4_ = nullptr;
  AVPacket *packet_ = nullptr;
  AVFrame *scratch_ = nullptr;
  AVFrame *picture_ = nullptr;  // newest decoded picture
  bool has_picture_ = false;
  SwsContext *sws_ = nullptr;
  SwsContext *sws_rgba_ = nullptr;
  std::vector<uint8_t> padded_;  // the frame with the zero padding the decoders read ahead into

  std::mutex display_mutex_;
  // front_ changes only in publishPicture, under the display lock, while nothing converts.
  DisplayFrame frames_[2];
  int front_ = 0;
  bool back_ready_ = false;  // the back frame holds a picture not yet published
  uint64_t published_ = 0;
};

}  // namespace ostrel::media
