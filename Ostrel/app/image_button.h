// A button drawn as a picture, with a second picture while it is pressed. Without its picture it
// is drawn as a plain push button showing its text.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <string_view>

namespace ostrel::app {

class ImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ImageButton(QWidget *parent = nullptr);

  // By picture name; a missing pressed picture reuses the normal one.
  void setImages(std::string_view normal, std::string_view pressed);
  QString imageName() const { return image_name_; }
  QString pressedImageName() const { return pressed_name_; }
  bool hasImage() const { return !normal_.isNull(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPixmap normal_;
  QPixmap pressed_;
  QString image_name_;
  QString pressed_name_;
};

}  // namespace ostrel::app
