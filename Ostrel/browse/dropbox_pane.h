// The Dropbox pane's widgets over the browser: the accounts list (the "accounts" row with its link
// button, the linked account with its unlink button), the field for a pasted sign-in code when the
// return port could not be bound, and the recordings tree (cameras, days, recordings) with its back
// button. Without an application key the pane only says that Dropbox is not configured.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QAbstractButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::browse {

class DropboxBrowser;
class DropboxClient;

class DropboxPane : public QWidget {
  Q_OBJECT

 public:
  DropboxPane(DropboxClient *client, DropboxBrowser *browser, QWidget *parent = nullptr);

  // What the main window calls each time it shows the pane.
  void loadDropBoxAccounts();

  // The pieces, for the window and the tests.
  QLabel *notConfiguredLabel() const { return not_configured_; }
  QTreeWidget *accountsList() const { return accounts_; }
  QTreeWidget *cameraList() const { return cameras_; }
  QAbstractButton *linkButton() const { return link_button_; }
  QAbstractButton *unlinkButton() const { return unlink_button_; }
  QAbstractButton *backButton() const { return back_button_; }
  QWidget *codeRow() const { return code_row_; }
  QLineEdit *codeField() const { return code_field_; }
  QPushButton *codeSubmit() const { return code_submit_; }
  QLabel *messageLabel() const { return message_; }
  QMessageBox *unlinkConfirm() const { return confirm_; }
  bool showingRecordings() const;

  // A click on the account row outside its button: the recordings tree.
  void showRecordings();
  void showAccounts();
  // A selected row of the recordings tree lists its level.
  void selectRecordingRow(QTreeWidgetItem *item);
  // A camera or day opened by its arrow lists its rows as selecting it does.
  void expandedRecordingRow(QTreeWidgetItem *item);
  // A double-click on a recording row plays it.
  void doubleClickedOnItem(QTreeWidgetItem *item);
  // A key press in the recordings tree is taken without moving the selection, and the next camera
  // row selected after it is not listed (the selection a key press might have made is never
  // mistaken for a choice).
  bool isNotReloadItem() const { return not_reload_; }
  // A text under the lists (a failed sign-in, a failed recording); shown as plain text.
  void showMessage(const QString &text);
  // Dropbox refused a request for the token's sake (level 0 the account information, 1..3 a
  // listing): the text under the lists says what failed and to link the account again, until the
  // next account information or listing comes.
  void showRefusal(int level, int status);
  // The account information or a listing failed for another reason (an HTTP status, or with
  // status 0 what went wrong on the way): the text says so and to try again, until the next account
  // information or listing comes. The link stays, and the row whose listing failed lists again at
  // the next click on it.
  void showFailure(int level, int status, const QString &why);

 private:
  void rebuildAccounts();
  void onLinkClicked();
  void onUnlinkClicked();
  void onLevelLoaded(int level);
  void hideFailure();
  // The row a listing of `level` fills (1 the "camera list" row, 2 the current camera, 3 its
  // current day); null when it is gone.
  QTreeWidgetItem *listedRow(int level) const;
  void submitCode();
  QTreeWidgetItem *findChild(QTreeWidgetItem *parent, const QString &text) const;

  DropboxClient *client_;
  DropboxBrowser *browser_;
  QLabel *not_configured_;
  QLabel *message_;
  QStackedWidget *pages_;
  QTreeWidget *accounts_;
  QTreeWidget *cameras_;
  QAbstractButton *link_button_ = nullptr;
  QAbstractButton *unlink_button_ = nullptr;
  QAbstractButton *back_button_;
  QWidget *code_row_;
  QLineEdit *code_field_;
  QPushButton *code_submit_;
  QPointer<QMessageBox> confirm_;
  bool not_reload_ = false;
  bool failure_shown_ = false;  // the text under the lists is a refusal or failure, gone at the next load

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

}  // namespace ostrel::browse
