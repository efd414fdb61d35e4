// What a user does with the mouse and the keyboard, on the real controls: clicks at a control's
// middle, a click on one section of a date-and-time picker and on its arrows, the answers to the
// application-modal dialogs (the credentials prompt, an ok/cancel question, a one-button alert).
// Nothing here calls a control's setter or emits its signals.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTest>
#include <cstdlib>
#include <utility>

#include "ostrel/gui/gui_test_support.h"

namespace user_input {

inline void Click(QWidget *w, QPoint at = QPoint(-1, -1)) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.x() < 0 ? w->rect().center() : at);
  QCoreApplication::processEvents();
}

// Selects all of a field's text with the keyboard and types `text` over it.
inline void TypeOver(QLineEdit *field, const QString &text) {
  ASSERT_NE(field, nullptr);
  Click(field);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

inline void ClickTab(QTabBar *bar, int index) { Click(bar, bar->tabRect(index).center()); }

// The first shown window that `pick` takes, once one is there (null after `ms`).
template <typename Pick>
QWidget *WaitWindow(Pick pick, int ms = 10000) {
  QWidget *found = nullptr;
  gui_test::WaitFor(
      [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
          if (w->isVisible() && pick(w)) found = w;
        return found != nullptr;
      },
      ms);
  return found;
}

// The alert or question shown now (a message box), other than `notThis`.
inline QMessageBox *WaitMessageBox(QWidget *notThis = nullptr, int ms = 10000) {
  return static_cast<QMessageBox *>(
      WaitWindow([notThis](QWidget *w) { return w != notThis && qobject_cast<QMessageBox *>(w) != nullptr; }, ms));
}

// What the dialog on top says (for a failure's message), or "<none>".
inline std::string ModalText() {
  QWidget *w = QApplication::activeModalWidget();
  if (w == nullptr) return "<none>";
  if (auto *box = qobject_cast<QMessageBox *>(w)) return box->text().toStdString();
  return w->metaObject()->className();
}

inline QAbstractButton *ButtonTitled(QWidget *dialog, const QString &title) {
  for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
    if (b->text() == title && b->isVisible()) return b;
  return nullptr;
}

// The credentials prompt shown now: the dialog whose own field is the user name.
inline QWidget *WaitCredentialsPrompt(int ms = 10000) {
  return WaitWindow(
      [](QWidget *w) {
        return w->findChild<QLineEdit *>(QStringLiteral("username"), Qt::FindDirectChildrenOnly) != nullptr;
      },
      ms);
}

// Types the administrator account into the credentials prompt and presses its "ok".
inline void AnswerCredentials(const QString &user, const QString &password, const QString &okTitle) {
  QWidget *prompt = WaitCredentialsPrompt();
  ASSERT_NE(prompt, nullptr) << "no credentials prompt";
  auto *userField = prompt->findChild<QLineEdit *>(QStringLiteral("username"));
  auto *passwordField = prompt->findChild<QLineEdit *>(QStringLiteral("password"));
  ASSERT_NE(passwordField, nullptr);
  TypeOver(userField, user);
  TypeOver(passwordField, password);
  Click(ButtonTitled(prompt, okTitle));
}

// The text of the alert (or question) shown, after pressing its button `title`.
inline QString Answer(const QString &title, int ms = 10000) {
  QMessageBox *box = WaitMessageBox(nullptr, ms);
  if (box == nullptr) return QStringLiteral("<no alert>");
  const QString text = box->text();
  QAbstractButton *b = ButtonTitled(box, title);
  if (b == nullptr) return QStringLiteral("<no button %1 under \"%2\">").arg(title, text);
  Click(b);
  return text;
}

// ---- a date-and-time picker, with the mouse only

// Clicks the middle of the characters that show `section` (the display format's fields are of
// fixed width, so the text has them where the format does).
inline void ClickSection(QDateTimeEdit *picker, QDateTimeEdit::Section section) {
  static const std::pair<QDateTimeEdit::Section, const char *> kTokens[] = {
      {QDateTimeEdit::YearSection, "yyyy"},  {QDateTimeEdit::MonthSection, "MM"},   {QDateTimeEdit::DaySection, "dd"},
      {QDateTimeEdit::HourSection, "HH"},    {QDateTimeEdit::MinuteSection, "mm"}};
  QString token;
  for (const auto &[s, t] : kTokens)
    if (s == section) token = QString::fromLatin1(t);
  const int at = picker->displayFormat().indexOf(token);
  ASSERT_GE(at, 0) << "the picker shows no " << token.toStdString();
  auto *edit = picker->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  const QString text = edit->text();
  const QFontMetrics fm(edit->font());
  const int middle = at + int(token.size()) / 2;
  const int x = edit->contentsRect().left() + edit->textMargins().left() + 2 + fm.horizontalAdvance(text.left(middle));
  Click(edit, QPoint(x, edit->height() / 2));
  ASSERT_EQ(picker->currentSection(), section) << "the click at x " << x << " chose another section of " << text.toStdString();
}

// The picker's up (or down) arrow, clicked `times` times.
inline void ClickArrow(QDateTimeEdit *picker, bool up, int times) {
  QStyleOptionSpinBox opt;
  opt.initFrom(picker);
  opt.rect = picker->rect();
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
  opt.buttonSymbols = picker->buttonSymbols();
  opt.frame = true;
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect arrow = picker->style()->subControlRect(QStyle::CC_SpinBox, &opt,
                                                      up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, picker);
  for (int i = 0; i < times; ++i) Click(picker, arrow.center());
}

// One section stepped with the arrows from what the picker shows to `value`.
inline void PickSection(QDateTimeEdit *picker, QDateTimeEdit::Section section, int value) {
  ClickSection(picker, section);
  if (::testing::Test::HasFatalFailure()) return;
  auto shown = [picker, section] {
    const QDateTime d = picker->dateTime();
    switch (section) {
      case QDateTimeEdit::YearSection: return d.date().year();
      case QDateTimeEdit::MonthSection: return d.date().month();
      case QDateTimeEdit::DaySection: return d.date().day();
      case QDateTimeEdit::HourSection: return d.time().hour();
      default: return d.time().minute();
    }
  };
  const int delta = value - shown();
  ClickArrow(picker, delta > 0, std::abs(delta));
  ASSERT_EQ(shown(), value) << "section " << int(section) << " shows " << picker->text().toStdString();
}

// Year, month, day, hour and minute picked in that order.
inline void PickDateTime(QDateTimeEdit *picker, const QDate &date, const QTime &time) {
  PickSection(picker, QDateTimeEdit::YearSection, date.year());
  PickSection(picker, QDateTimeEdit::MonthSection, date.month());
  PickSection(picker, QDateTimeEdit::DaySection, date.day());
  PickSection(picker, QDateTimeEdit::HourSection, time.hour());
  PickSection(picker, QDateTimeEdit::MinuteSection, time.minute());
}

}  // namespace user_input
