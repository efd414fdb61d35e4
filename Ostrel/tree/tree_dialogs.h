// The camera list's two small dialogs: add or edit a camera (name, nine-digit ID, password) and
// the one-field question (folder name, play password, delete confirmations). Each is created per
// use, opened with open() and deleted when it closes. A dialog keeps the id of the node it was
// opened for, so its answer acts on that node even when the selection has moved meanwhile.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::ui {
class OstrelDelegate;
}

namespace ostrel::tree {

class CamNameIDWindow : public QDialog {
  Q_OBJECT

 public:
  // name, ID, password (all null for Cancel), add flag, the node it was opened for (0 when adding).
  using Result = std::function<void(const QString &, const QString &, const QString &, bool, uint64_t)>;
  // The name of the camera that already holds an ID (null when none).
  using DuplicateCheck = std::function<QString(const QString &camID)>;

  CamNameIDWindow(bool isAdd, QWidget *parent = nullptr);

  void setValues(const QString &camName, const QString &camID, const QString &password);
  void setNodeId(uint64_t id) { node_id_ = id; }
  void setResult(Result r) { result_ = std::move(r); }
  void setDuplicateCheck(DuplicateCheck c) { duplicate_ = std::move(c); }

  QLineEdit *camNameTF() const { return name_; }
  QLineEdit *camIDTF() const { return id_; }
  // The line under the ID field that tells a refused key.
  QLabel *camIDNotice() const { return id_notice_; }
  QLineEdit *passwordTF() const { return password_; }
  QPushButton *okButton() const { return ok_; }
  QPushButton *cancelButton() const { return cancel_; }

 public slots:
  void okBtnClicked();
  void cancelBtnClicked();

 private:
  bool is_add_;
  uint64_t node_id_ = 0;
  Result result_;
  DuplicateCheck duplicate_;
  QLineEdit *name_, *id_, *password_;
  QLabel *id_notice_ = nullptr;
  QPushButton *ok_, *cancel_;
};

// Operation codes of the one-field dialog.
enum OneFieldOp : int {
  OneFieldInputOpDeleteCamera = 3,
  OneFieldInputOpNewFolder = 4,
  OneFieldInputOpRenameFolder = 5,
  OneFieldInputOpDeleteFolder = 7,
  OneFieldInputOpPlayPassword = 8,
  OneFieldInputOpSDCardPassword = 9,
};

class OneFieldInputController : public QDialog {
  Q_OBJECT

 public:
  // text ("okClicked" for a confirmation, null for Cancel), camera ID, camera name, op, node id.
  using Result = std::function<void(const QString &, const QString &, const QString &, int, uint64_t)>;

  struct Options {
    int op = 0;
    bool isMsgOnly = false;
    bool isSecureText = false;
    QString name_string;
    QString input_init_string;
    QString okBtn_caption;
    QString cancelBtn_caption;
    QString camID;
    QString camName;
    QString title;
    uint64_t nodeId = 0;
  };

  explicit OneFieldInputController(const Options &options, QWidget *parent = nullptr);

  // Who gets the answer: the opener's function, else the delegate.
  void setResult(Result r) { result_ = std::move(r); }
  void setDelegate(ui::OstrelDelegate *d) { delegate_ = d; }

  const Options &options() const { return o_; }
  QLabel *label() const { return label_; }
  QLineEdit *inputField() const { return input_; }
  QPushButton *okButton() const { return ok_; }
  QPushButton *cancelButton() const { return cancel_; }

 public slots:
  void okBtnClicked();
  void cancelBtnClicked();

 private:
  void report(const QString &text, const QString &camID, const QString &camName);

  Options o_;
  Result result_;
  ui::OstrelDelegate *delegate_ = nullptr;
  QLabel *label_;
  QLineEdit *input_ = nullptr;
  QPushButton *ok_, *cancel_;
};

}  // namespace ostrel::tree
