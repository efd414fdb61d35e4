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
#include <memory>
#include <vector>

class QOpenGLContext;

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

 protected:
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  struct Tile;
  class Gl;
  class Window;
  Tile *tileOf(const EAGLView *view) const;
  // Draws and swaps a frame when the native window is on the screen; `grab` also reads the frame
  // back into grabbed_ before the swap.
  void drawFrame(bool grab = false);
  // The place (device-independent pixels, in this surface) where `view` is drawn; empty when it
  // is not shown here.
  QRect placeOf(const EAGLView &view) const;
  void presented();
  void dropGl();

  std::vector<std::unique_ptr<Tile>> tiles_;
  std::unique_ptr<Gl> gl_;
  std::unique_ptr<QOpenGLContext> context_;
  Window *window_ = nullptr;     // owned by container_
  QWidget *container_ = nullptr;  // a child: the native window's place among the widgets
  bool ready_ = false;
  bool glFailed_ = false;
  QRegion shape_;
  QImage grabbed_;
  QTimer frameTimer_;
  QElapsedTimer sinceFrame_;
  uint64_t frames_ = 0;
};

}  // namespace ostrel::view
