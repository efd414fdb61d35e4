// WallSurface: the one OpenGL surface under a wall's tiles. Every video view of the wall draws
// into it, in one pass with one context: a frame uploads only the pictures that are new since the
// last one, draws each view's picture into the view's place, and the window presents once. Frames
// are asked for by the views and given at most once per display frame (1/60 s), however many tiles
// have a new picture.
//
// The surface lies below the tiles in the wall's stacking order, so the tiles' own widgets (name
// bars, buttons, status texts, alerts) are drawn over it as ordinary widgets, and input, drags
// included, reaches them the ordinary way. A video view lets the surface show through its own
// place by clearing that place in the window's picture.
//
// A view outside a wall (one in full screen, or on its own) gets a surface of its own under it.
//
// A wall makes its surface only when its first view comes to draw: an OpenGL surface turns the
// whole window into an OpenGL one (its context, the renderer's threads and buffers), which a wall
// nobody watches has no use for.
#pragma once

#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QTimer>
#include <memory>
#include <vector>

namespace ostrel::view {

class EAGLView;

class WallSurface final : public QOpenGLWidget {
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
  void initializeGL() override;
  void paintGL() override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  struct Tile;
  class Gl;
  Tile *tileOf(const EAGLView *view) const;
  void presented();

  std::vector<std::unique_ptr<Tile>> tiles_;
  std::unique_ptr<Gl> gl_;
  bool ready_ = false;
  QTimer frameTimer_;
  QElapsedTimer sinceFrame_;
  uint64_t frames_ = 0;
};

}  // namespace ostrel::view
