/*
 * Implements the Dialogs interface with Qt widgets. Each call builds a message box or a form
 * dialog over the stored parent, connects its finished signal to the caller's callback, records it
 * as the current dialog and shows it application-modal without blocking. Every dialog deletes
 * itself on close, so the Impl and the progress handle hold these widgets through QPointer, which
 * turns null once the widget is gone. Field dialogs are built in two steps: MakeFieldDialog lays
 * out the message, a form named "form" and the buttons, then AddField finds that form by name and
 * appends one row per call.
 */
#include "settings/core/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/error_alert.h"
#include "ui/strings.h"

namespace ostrel::settings {

namespace {

// Button and field labels are passed as string-table keys such as "ok", never as display text.
QString Tr(const char *key) { return ui::localized(key); }

// Application-modal and without an event loop of its own: the call returns at once and the
// answer comes through the dialog's signals. (QDialog::open() would make it window-modal.)
void ShowModal(QWidget *w) {
  // Because the widget deletes itself once answered, every holder of it uses QPointer rather than
  // a raw pointer.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowModality(Qt::ApplicationModal);
  w->show();
}

QMessageBox *MakeBox(QWidget *parent, const QString &text, const QString &informative) {
  auto *box = new QMessageBox(parent);
  // Camera names, SSIDs and owner names appear in these texts: never rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setInformativeText(informative);
  return box;
}

// A dialog with a message, masked or plain fields in a form, and "ok" / "cancel".
QDialog *MakeFieldDialog(QWidget *parent, const QString &message, QDialogButtonBox **buttons) {
  auto *dlg = new QDialog(parent);
  auto *layout = new QVBoxLayout(dlg);
  auto *label = new QLabel(message, dlg);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto *form = new QFormLayout;
  // AddField looks the form up by this object name alone; if the two names differ, findChild
  // returns null.
  form->setObjectName(QStringLiteral("form"));
  layout->addLayout(form);
  *buttons = new QDialogButtonBox(dlg);
  QPushButton *ok = (*buttons)->addButton(Tr("ok"), QDialogButtonBox::AcceptRole);
  (*buttons)->addButton(Tr("cancel"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  layout->addWidget(*buttons);
  QObject::connect(*buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(*buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return dlg;
}

QLineEdit *AddField(QDialog *dlg, const QString &label, const char *name, bool masked) {
  auto *field = new QLineEdit(dlg);
  field->setObjectName(QString::fromLatin1(name));
  if (masked) field->setEchoMode(QLineEdit::Password);
  auto *form = dlg->findChild<QFormLayout *>(QStringLiteral("form"));
  // The first field has the keyboard when the dialog shows, so what the user types goes into it
  // and Return accepts it. Left alone, the dialog would give it to the default button: the
  // buttons were made first and come first in the focus chain.
  if (form->rowCount() == 0) field->setFocus();
  // Rows are added in call order, so the first AddField call gives the top row and the focused
  // field.
  form->addRow(label, field);
  return field;
}

// Both widgets are held through QPointer. Once the box closes and deletes itself, taking its child
// bar with it, every call becomes a no-op and isOpen returns false.
class QtProgressWindow : public ProgressWindow {
 public:
  QtProgressWindow(QMessageBox *box, QProgressBar *bar) : box_(box), bar_(bar) {}
  void setMessage(const QString &text) override {
    if (box_) box_->setText(text);
  }
  void setInformativeText(const QString &text) override {
    if (box_) box_->setInformativeText(text);
  }
  void setPercentage(int percent) override {
    if (!bar_) return;
    // Example: -1 sets the range to 0..0, which Qt draws as a busy bar; 150 sets 0..100 with value
    // 100; 40 shows 40%.
    if (percent < 0) {
      bar_->setRange(0, 0);
    } else {
      bar_->setRange(0, 100);
      bar_->setValue(percent > 100 ? 100 : percent);
    }
  }
  void hideBar() override {
    if (bar_) bar_->hide();
  }
  void close() override {
    if (!box_) return;
    // The finished connections are dropped first, so closing from code never runs the `dismissed`
    // callback that progress() attached. Only the user's button press runs it.
    QObject::disconnect(box_, &QMessageBox::finished, nullptr, nullptr);
    box_->close();
  }
  bool isOpen() const override { return box_ && box_->isVisible(); }

 private:
  QPointer<QMessageBox> box_;
  QPointer<QProgressBar> bar_;
};

}  // namespace

struct QtDialogs::Impl {
  QPointer<QWidget> parent;
  // Each new dialog overwrites this; it turns null by itself when that dialog is deleted on close.
  QPointer<QWidget> current;
};

QtDialogs::QtDialogs(QWidget *parent) : d_(std::make_unique<Impl>()) { d_->parent = parent; }
QtDialogs::~QtDialogs() = default;

QWidget *QtDialogs::currentDialog() const { return d_->current.data(); }

void QtDialogs::alert(const QString &text, std::function<void()> done) {
  QMessageBox *box = MakeBox(d_->parent, text, QString());
  box->setIcon(ui::ErrorAlert::IconFor(text));
  box->addButton(Tr("ok"), QMessageBox::AcceptRole);
  // The box is the connection's context, so the moved-in callback lives exactly as long as the
  // box. An empty `done` is skipped.
  QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int) {
    if (done) done();
  });
  d_->current = box;
  ShowModal(box);
}

void QtDialogs::confirm(const Question &q, std::function<void(bool ok)> done) {
  QMessageBox *box = MakeBox(d_->parent, q.message, q.informative);
  QPushButton *ok = box->addButton(q.okLabel.isEmpty() ? Tr("ok") : q.okLabel, QMessageBox::AcceptRole);
  if (!q.cancelLabel.isEmpty()) box->addButton(q.cancelLabel, QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  // Only a click on the ok button gives true. The cancel button, or closing the window without
  // pressing a button, gives false.
  QObject::connect(box, &QMessageBox::finished, box, [box, ok, done = std::move(done)](int) {
    if (done) done(box->clickedButton() == ok);
  });
  d_->current = box;
  ShowModal(box);
}

void QtDialogs::credentials(const QString &message, std::function<void(std::optional<Credentials>)> done) {
  QDialogButtonBox *buttons = nullptr;
  QDialog *dlg = MakeFieldDialog(d_->parent, message, &buttons);
  QLineEdit *user = AddField(dlg, Tr("username"), "username", false);
  QLineEdit *pass = AddField(dlg, Tr("password"), "password", true);
  // The slot empties this shared holder before calling, so the callback runs at most once even if
  // finished is emitted again.
  auto answered = std::make_shared<std::function<void(std::optional<Credentials>)>>(std::move(done));
  // The captured fields are children of dlg, and dlg is the connection's context, so they are
  // still alive whenever this slot runs.
  QObject::connect(dlg, &QDialog::finished, dlg, [user, pass, answered](int result) {
    auto done = std::move(*answered);
    *answered = nullptr;
    if (!done) return;
    // Example: an empty user field with password "abc" arrives as user "null" and password "abc".
    if (result == QDialog::Accepted) done(Credentials::fromFields(user->text(), pass->text()));
    else done(std::nullopt);
  });
  d_->current = dlg;
  ShowModal(dlg);
}

void QtDialogs::keyPrompt(const QString &message, std::function<void(std::optional<QString> key)> done) {
  QDialogButtonBox *buttons = nullptr;
  QDialog *dlg = MakeFieldDialog(d_->parent, message, &buttons);
  QLineEdit *key = AddField(dlg, Tr("password"), "key", true);
  auto answered = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
  QObject::connect(dlg, &QDialog::finished, dlg, [key, answered](int result) {
    auto done = std::move(*answered);
    *answered = nullptr;
    if (!done) return;
    if (result == QDialog::Accepted) done(key->text());
    else done(std::nullopt);
  });
  d_->current = dlg;
  ShowModal(dlg);
}

std::shared_ptr<ProgressWindow> QtDialogs::progress(const QString &message, const QString &buttonLabel,
                                                    std::function<void()> dismissed) {
  QMessageBox *box = MakeBox(d_->parent, message, QString());
  box->addButton(buttonLabel, QMessageBox::AcceptRole);
  // The bar is the box's child and is deleted with it. It is placed in the box's layout only when
  // the box has one.
  auto *bar = new QProgressBar(box);
  bar->setObjectName(QStringLiteral("progressBar"));
  bar->setRange(0, 0);  // busy until the first percentage
  bar->setMinimumWidth(230);
  if (box->layout() != nullptr) box->layout()->addWidget(bar);
  QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
    if (dismissed) dismissed();
  });
  d_->current = box;
  ShowModal(box);
  // The handle does not own the box; the box still deletes itself when it closes.
  return std::make_shared<QtProgressWindow>(box, bar);
}

}  // namespace ostrel::settings
