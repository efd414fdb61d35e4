// A button drawn as a picture of the catalogue, with a second picture while it is pressed (or
// checked). The pictures are made for the button's own size and the screen's pixel density. A
// disabled button shows its picture's disabled form. Its text is drawn over the picture only
// where the button is given a titled picture (setTitleShown); otherwise it is only the button's
// accessible name.
#pragma once

#include <QAbstractButton>
#include <string_view>

namespace ostrel::pictures {

class ImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ImageButton(QWidget *parent = nullptr);

  // By picture name; an empty pressed name reuses the normal picture.
  void setImages(std::string_view normal, std::string_view pressed);
  QString imageName() const { return image_name_; }
  QString pressedImageName() const { return pressed_name_; }
  // The name of the picture the button shows now: pressed or checked, the pressed picture.
  QString shownImageName() const;
  bool hasImage() const;

  // The text, white and centred, over the picture.
  void setTitleShown(bool shown);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString image_name_;
  QString pressed_name_;
  bool title_shown_ = false;
};

}  // namespace ostrel::pictures
