// WallSurface: the one OpenGL surface under a wall's tiles. Every video view of the wall draws
// into it, in one pass with one context: a frame uploads only the pictures that are new since the
// last one, draws each view's picture into the view's place, and swaps once. Frames are asked for
// by the views and given at most once per display frame (1/60 s), however many tiles have a new
// picture.
//
// The pictures go to a native window of their own (an X window inside the wall's window), not
// through the wall's window: a frame swaps only that window, so the window's other widgets are
// neither painted again nor composed again for a new picture. The native window is cut to the
// places of the views it draws (its shape), so everything else of the wall (name bars, buttons,
// the selected tile's frame, status texts over a tile that shows no picture) shows through as
// ordinary widgets, and it takes no input: clicks, keys and drags, the camera list's included,
// reach the view and its tile under it the ordinary way.
//
// The OpenGL work (making the context current, uploads, drawing, read-back, the swap) runs on a
// thread of the surface's own where the platform's OpenGL can be used from one: the swap waits for
// the renderer (a software one most of all), and that wait is then off the GUI thread. The GUI
// thread only decides what a frame shows (each view's place, which views have a new picture) and
// hands that over; one frame at a time, so a frame asked for while one is being drawn goes when it
// is done. Where the platform allows no such thread the same drawing runs on the GUI thread.
//
// A view outside a wall (one in full screen, or on its own) gets a surface of its own under it.
//
// A wall makes its surface only when its first view comes to draw: a wall nobody watches has no
// use for an OpenGL context, the renderer's threads and buffers.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::view {

class EAGLView;

class WallSurface final : public QWidget {
  Q_OBJECT

 public:
  // Covers `parent` (and follows its size), below the parent's other children.
  explicit WallSurface(QWidget *parent);
  ~WallSurface() override;

  // The surface `widget` draws on: a direct child of the nearest of its ancestors that has one.
  static WallSurface *below(QWidget *widget);
  // Marks `wall` as one whose views share a surface under them, made by the first view that needs
  // it (surfaceFor).
  static void markWall(QWidget *wall);
  // The surface for a view whose parent is `widget`: the one below it, else a new one on the
  // nearest marked wall of its window; null when there is neither.
  static WallSurface *surfaceFor(QWidget *widget);

  void attach(EAGLView *view);
  // Once it returns, nothing of the surface touches the view or its decoder again: a frame being
  // drawn is waited for (one at most).
  void detach(EAGLView *view);
  bool draws(const EAGLView *view) const;

  // A view has a new picture, or moved: a frame is drawn at the next display frame.
  void requestFrame();
  // The surface has its OpenGL state (after its first frame).
  bool ready() const { return ready_; }
  // Draws a frame now and reads back the part of it that is the view's place.
  QImage grabView(EAGLView *view);

  // Frames drawn (tests; the benchmark).
  uint64_t frames() const { return frames_; }
  // The frames are drawn on the surface's own thread, not on the GUI thread.
  bool drawsOnThread() const { return thread_ != nullptr; }

 protected:
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  struct Tile {
    EAGLView *view = nullptr;
    uint64_t id = 0;  // the drawing side's name for it: a view's address may come again
  };
  struct TileFrame;
  struct Frame;
  struct Drawn;
  class Gl;
  class Renderer;
  class RenderThread;
  class Window;
  const Tile *tileOf(const EAGLView *view) const;
  const Tile *tileById(uint64_t id) const;
  // Decides what a frame shows and has it drawn (when the native window is on the screen); `grab`
  // also reads the frame back into grabbed_ before the swap, and waits for it.
  void drawFrame(bool grab = false);
  // The place (device-independent pixels, in this surface) where `view` is drawn; empty when it
  // is not shown here.
  QRect placeOf(const EAGLView &view) const;
  // Makes the context (and the thread that draws with it, where there can be one). False when
  // there is no OpenGL for the window.
  bool makeContext();
  void send(Frame frame);
  // Takes the frames drawn since the last call: tells the views still here what reached the screen.
  // Invokable by name: the render thread asks for it without making anything the GUI thread reads.
  Q_INVOKABLE void collect();
  // What one frame did: the views it uploaded and presented a picture of.
  void tell(Drawn &d);
  // Waits for the frame being drawn, if any, and takes what it drew.
  void settle();

  std::vector<Tile> tiles_;
  uint64_t nextTileId_ = 1;
  std::vector<uint64_t> drops_;  // tiles whose textures go with the next frame
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<RenderThread> thread_;
  Window *window_ = nullptr;     // owned by container_
  QWidget *container_ = nullptr;  // a child: the native window's place among the widgets
  bool ready_ = false;
  bool glFailed_ = false;
  bool inFlight_ = false;  // a frame was handed over and is not collected yet
  bool wanted_ = false;    // a frame was asked for meanwhile
  uint64_t frameSeq_ = 0;
  uint64_t grabSeq_ = 0;
  QRegion shape_;
  QImage grabbed_;
  QTimer frameTimer_;
  QElapsedTimer sinceFrame_;
  uint64_t frames_ = 0;
};

}  // namespace ostrel::view
