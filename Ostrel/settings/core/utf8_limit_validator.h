// Text rooms of the camera's settings blocks are counted in bytes of UTF-8, not in characters: a
// field limited this way takes any text whose UTF-8 form fits, and refuses one that does not
// (typed or pasted), so nothing ever needs to be cut behind the user's back.
#pragma once

#include <QByteArray>
#include <QString>
#include <QValidator>

namespace ostrel::settings {

class Utf8LimitValidator : public QValidator {
  Q_OBJECT

 public:
  explicit Utf8LimitValidator(int maxBytes, QObject *parent = nullptr);

  int maxBytes() const { return maxBytes_; }
  // Acceptable while the text's UTF-8 form has at most maxBytes bytes, else Invalid (the field
  // keeps what it had).
  State validate(QString &text, int &pos) const override;

  static int utf8Size(const QString &text);
  // The longest start of `text` whose UTF-8 form has at most maxBytes bytes, cut before a whole
  // character (a character never loses part of its bytes).
  static QString cut(const QString &text, int maxBytes);
  static QByteArray cutUtf8(const QString &text, int maxBytes);

 private:
  int maxBytes_;
};

}  // namespace ostrel::settings
