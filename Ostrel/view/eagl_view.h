// EAGLView: the picture of one tile. Three timers on the GUI thread (precise timers keep firing in
// nested menu and dialog loops): the 1/60 s animation tick watches the channel status and ticks the
// channel player, the 1/60 s render tick asks for the newest picture to be drawn, the 0.1 s tick
// feeds sound.
//
// Decoding runs on a worker thread of the view's own while it plays: the animation tick hands the
// worker the whole tick (the pacing's reads of the frame store, the decodes, the trim of the live
// store, the newest picture kept as the decoder left it), and only finishes it on the GUI thread
// (first-picture events, the picture swap) before the next one starts. Everything else that reads
// the frame store goes to the worker too, with the next tick: the sound pass that came due, a seek,
// the new position after a recording cut. The GUI-thread mode does all of it at once, on its thread.
//
// Drawing is the wall's (WallSurface): one OpenGL surface for all tiles, a native window over the
// wall cut to the views' places, uploads each view's new picture (its Y, U and V planes) and draws
// it into the view's place, at most once per display frame. The surface takes no input: the view
// itself is an ordinary widget under it, so clicks, keys and drags reach it and its tile as they
// reach any widget. A view outside a wall gets a surface of its own. Where the platform offers no OpenGL (the offscreen platform) the view
// logs that once and paints the picture with the raster painter instead, so decoding, statuses,
// snapshots and the last picture work the same.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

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

class RasterSurface;
class WallSurface;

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
  // A recording starts: it begins at the key row at or before `second` (the picture being shown's),
  // or at the newest key row when that second has none, so the live store's rows before it (sound
  // stored while that picture was still arriving, or the tail of a group whose key row was already
  // trimmed), which would only be a headless start, are dropped. Done where the store is read.
  void recordFromKeyRowAt(int64_t second);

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

  // Stream time (ms) of the newest picture taken from the decoder (the one being shown).
  int64_t pictureTime() const { return picturePts_; }

  // Counters for tests and the benchmark.
  uint64_t picturesDecoded() const { return pictures_; }
  uint64_t uploads() const { return uploads_; }
  // Pictures that reached the screen (uploaded and presented, or painted without GL).
  uint64_t picturesShown() const { return shown_; }
  // Told the stream time (ms) of each picture as it reaches the screen (the benchmark's latency).
  void setShownObserver(std::function<void(int64_t ptsMs)> f) { shownObserver_ = std::move(f); }
  bool hasGl() const;
  // The surface that draws the picture (the wall's OpenGL one, the view's own, or the raster one).
  QWidget *surface() const;
  // What the surface shows in the view's place, read back from it (tests).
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
  void paintEvent(QPaintEvent *e) override;
  void moveEvent(QMoveEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;
  void changeEvent(QEvent *e) override;

 private:
  friend class RasterSurface;
  friend class WallSurface;
  // What the player tells during a tick on the worker waits for the tick's end on the GUI thread.
  class TickEvents : public media::PlayerEvents {
   public:
    explicit TickEvents(EAGLView *view) : view_(view) {}
    void setDoubleValue(double seconds) override;
    void renderDataOver() override;
    void soundUnavailable() override;
    // Tells what a tick on the worker left; the events of a tick on the GUI thread go at once.
    void replay();
    bool deferred = false;

   private:
    EAGLView *view_;
    std::optional<double> position_;
    bool over_ = false;
    bool silent_ = false;
  };
  // What the GUI thread asked of the store since the last tick went to the worker: it goes with the
  // next one, ahead of its pacing (the positions) or after it (the sound pass).
  struct StoreAsks {
    std::optional<int> seekSecond;
    bool reposition = false;
    std::optional<int64_t> recordFromSecond;
    bool sound = false;
    bool any() const { return seekSecond || reposition || recordFromSecond || sound; }
  };
  // Finds the surface that draws this view: the wall's under it, or one of its own.
  void attachSurface();
  // Called by a surface that is going away.
  void surfaceGone(WallSurface *surface);
  // Asks the surface for the newest picture to be drawn.
  void requestDraw();
  // Tells the decode worker the size (device pixels) the OpenGL surface draws this view at.
  void publishPlace();
  // Keeps the newest picture for the surface, scaled to the view's place; on the worker.
  bool keepForPlace();
  // A whole tick on the worker's thread; decode false runs only the asks.
  media::DecodeWorkerResult workerTick(const std::atomic<bool> &cancel, const StoreAsks &asks, bool decode);
  // Hands the asks to the worker at once when no tick is there to take them (a stopped or
  // paused wall has no animation tick to carry them).
  void sendAsksNow();
  // The seek and the re-positioning, on whichever thread owns the player.
  void seekTo(int second);
  void reposition();
  void trimToKeyRowAt(int64_t second);
  bool localPlayback() const;
  // The SD-card file has ended before any picture (the camera could not read it): marks the
  // playback over with no picture. True once, when that is so.
  bool sdFileWithoutPicture();
  void takeSnapshot();
  // The end of a tick whose picture was decoded (and converted): show it (publish it) and tell
  // the tile.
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
  TickEvents events_{this};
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
  // The view's size in device pixels, width << 16 | height, for the worker to scale pictures to;
  // 0 where there is no OpenGL surface to upload to.
  std::atomic<uint32_t> place_{0};
  std::function<void(int64_t)> shownObserver_;
  uint64_t drawnSerial_ = 0;
  uint64_t pictureSerial_ = 0;
  bool released_ = false;
  QPointer<WallSurface> wall_;          // draws the picture where there is OpenGL
  WallSurface *ownSurface_ = nullptr;   // a child: the view's own surface outside a wall
  RasterSurface *raster_ = nullptr;     // a child: the picture without OpenGL
  // Declared last: its thread is joined (release) before the members it uses go.
  std::unique_ptr<media::DecodeWorker> worker_;
  bool tickOnWorker_ = false;
  StoreAsks asks_;  // for the next tick on the worker
};

}  // namespace ostrel::view
