// EAGLView: the picture of one tile. Three timers on the GUI thread (precise timers keep firing in
// nested menu and dialog loops): the 1/60 s animation tick watches the channel status and ticks the
// channel player, the 1/60 s render tick draws the newest picture, the 0.1 s tick feeds sound.
//
// Decoding runs on a worker thread of the view's own while it plays: the animation tick decides on
// the GUI thread which rows are due, the worker decodes them and converts the newest picture into
// the back frame, and the tick finishes on the GUI thread (first-picture events, the picture swap,
// the upload) before the next one starts. The GUI-thread mode does all of it inside the tick.
//
// Drawing uploads only the picture area of the decoder's display buffer, and only when a new
// picture exists, into a texture of the picture's size, and draws it with a small shader over the
// whole view. The picture is a native window of its own inside the view, which presents by itself:
// a new picture redraws its tile, not the whole main window around it. Input the window receives
// goes on to the view (and drags to the tile). Where the platform offers no OpenGL (the offscreen
// platform) the view logs that once and paints the picture with the raster painter instead, so
// decoding, statuses, snapshots and the last picture work the same.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <QTimer>
#include <functional>
#include <memory>

#include "media/channel_player.h"
#include "media/channel_state.h"
#include "media/decode_worker.h"
#include "media/frame_store.h"
#include "media/video_decoder.h"
#include "view/tile_status.h"

namespace ostrel::media {
class AudioDecoder;
class AudioOutput;
class ChannelSound;
}  // namespace ostrel::media

namespace ostrel::view {

// What the view tells its tile.
class EaglViewDelegate {
 public:
  virtual ~EaglViewDelegate() = default;
  virtual void setProgress(uint8_t status, int channel) = 0;
  virtual void UpdatePlayingState(bool playing) = 0;
  virtual void HiddenProgress() {}
  virtual void renderDataOver() = 0;
  virtual void setDoubleValue(double seconds) = 0;
  virtual void setSelection(int channel) = 0;
  virtual void toggleFullScreen() {}
  // The stream's sound cannot be heard on this machine; the pictures play on without it.
  virtual void soundUnavailable() {}
};

enum class DecodeThreading { kDefault, kGuiThread, kWorker };
// The mode views get when theirs is kDefault (the worker unless changed).
void SetDefaultDecodeThreading(DecodeThreading mode);
DecodeThreading DefaultDecodeThreading();

// What a view works with; each left empty is the process's own for the channel.
struct EaglViewDeps {
  DecodeThreading threading = DecodeThreading::kDefault;
  media::ChannelState *state = nullptr;
  media::PlayerStore *store = nullptr;
  media::VideoDecoder *video = nullptr;
  media::AudioDecoder *audioDecoder = nullptr;
  media::AudioOutput *output = nullptr;
  media::MediaClock clock;
  // The connection status of the channel (the link's, by default).
  std::function<uint8_t()> status;
};

// Writes `image` as JPEG to `path` atomically. False when it cannot.
bool WriteJpeg(const QImage &image, const QString &path);

class PictureSurface;

// True when the platform can give the video views an OpenGL context.
bool OpenGlAvailable();

class EAGLView : public QWidget, public media::PlayerEvents {
  Q_OBJECT

 public:
  EAGLView(int channel, QString camImageFilePath, EaglViewDelegate *delegate, EaglViewDeps deps = {},
           QWidget *parent = nullptr);
  ~EAGLView() override;

  int channel() const { return channel_; }

  // Timers: the animation and audio ticks run from creation; the render tick once GL is prepared
  // (or at once when there is no GL).
  void startAnimation(bool resetBuffers);
  void stopAnimation();
  void stopRendering();
  // Stops every tick and gives the channel's picture buffers and decoder state back, at once,
  // so a new play on the channel starts clean even while this view waits to be deleted.
  void release();
  bool animating() const { return animationTimer_.isActive(); }

  // One tick of each timer; tests call them directly.
  void drawView();
  void renderTick();
  void audioTick();

  // Stored playback.
  void togglePauseResume();
  void trackBarValueChangedTo(int second);
  // After a recording cut exchanged the store: find the rows being shown and heard again by time.
  void reSetValueForInsteadDatabase();

  // The picture being shown, at the stream's size; null before the first picture.
  QImage currentPicture() const;
  // Writes it as JPEG to the camera's thumbnail file.
  bool saveLastRenderImage();
  void setSnapshotPicturePath(const QString &path) { snapshotPicturePath_ = path; }
  void setSnapshotState(bool on) { snapshotState_ = on; }
  bool snapshotState() const { return snapshotState_; }
  // Snapshot results (for the tile): true when the last request wrote its file.
  bool lastSnapshotOk() const { return lastSnapshotOk_; }

  void setPauseRender(bool on) { pauseRender_ = on; }
  bool pauseRender() const { return pauseRender_; }
  void setSpeed_value(int v) { speed_value_ = v; }
  int speed_value() const { return speed_value_; }

  // Decoding runs on the view's worker thread.
  bool decodesOnWorker() const { return worker_ != nullptr; }
  // A tick's decode is on the worker and not yet finished.
  bool tickOnWorker() const { return tickOnWorker_; }
  // Finishes a tick whose decode is on the worker, waiting for it (tests; the benchmark).
  void finishPendingTick() { collectDecoded(true); }

  // Counters for tests and the benchmark.
  uint64_t picturesDecoded() const { return pictures_; }
  uint64_t uploads() const { return uploads_; }
  // Pictures that reached the screen (uploaded and presented, or painted without GL).
  uint64_t picturesShown() const { return shown_; }
  // Told the stream time (ms) of each picture as it reaches the screen (the benchmark's latency).
  void setShownObserver(std::function<void(int64_t ptsMs)> f) { shownObserver_ = std::move(f); }
  bool hasGl() const;
  // The surface that draws (an OpenGL one where the platform has OpenGL).
  QWidget *surface() const;
  // What the surface shows, read back from it (tests).
  QImage grabSurface() const;

  media::ChannelPlayer &player() { return *player_; }

  // PlayerEvents
  void setDoubleValue(double seconds) override;
  void renderDataOver() override;
  void soundUnavailable() override;

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void paintEvent(QPaintEvent *) override {}

 private:
  friend class PictureGl;
  friend class RasterSurface;
  bool localPlayback() const;
  // The SD-card file has ended before any picture (the camera could not read it): marks the
  // playback over with no picture. True once, when that is so.
  bool sdFileWithoutPicture();
  void takeSnapshot();
  // The end of a tick whose picture was decoded (and converted): show it and tell the tile.
  void pictureDecoded();
  // A picture with this stream time reached the screen.
  void pictureShown(int64_t ptsMs);
  // Takes the worker's result and finishes the tick with it. False while the worker still
  // decodes (and block is false).
  bool collectDecoded(bool block);
  // The worker's finished tick, on the GUI thread.
  Q_INVOKABLE void collectDecodedFromWorker() { collectDecoded(false); }
  // Drops a tick still on the worker: stop while decoding.
  void dropPendingTick();

  const int channel_;
  QString camImageFilePath_;
  EaglViewDelegate *delegate_;
  EaglViewDeps deps_;
  std::unique_ptr<media::ChannelSound> sound_;
  std::unique_ptr<media::ChannelPlayer> player_;
  StatusWatch watch_;

  QTimer animationTimer_, renderingTimer_, audioTimer_;
  bool hiddenProgressBar_ = false;
  bool snapshotState_ = false;
  bool lastSnapshotOk_ = false;
  QString snapshotPicturePath_;
  bool pauseRender_ = false;
  int speed_value_ = 2;
  bool hasResolution_ = false;
  uint64_t pictures_ = 0;
  uint64_t uploads_ = 0;
  uint64_t shown_ = 0;
  int64_t picturePts_ = 0;  // stream time of the newest picture
  std::function<void(int64_t)> shownObserver_;
  uint64_t drawnSerial_ = 0;
  uint64_t pictureSerial_ = 0;
  bool released_ = false;
  PictureSurface *surface_ = nullptr;  // a child of the view
  // Declared last: its thread is joined (release) before the members it uses go.
  std::unique_ptr<media::DecodeWorker> worker_;
  bool tickOnWorker_ = false;
  bool audioTickWaiting_ = false;
};

}  // namespace ostrel::view
