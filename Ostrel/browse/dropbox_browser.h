// The Dropbox pane without its widgets: the linked account and "DropboxAccounts.plist" (user ID to
// display name, one account at a time, no tokens in it), the recordings tree level by level
// (cameras, days, recordings; names of other forms are skipped with a log line) and the start of a
// playback (temporary link, then the stream into channel 6).
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "browse/dropbox_client.h"
#include "browse/dropbox_stream.h"

namespace ostrel::browse {

class DropboxBrowser : public QObject {
  Q_OBJECT

 public:
  // accountsPlist: the path of "DropboxAccounts.plist" (the support folder's, by default).
  DropboxBrowser(DropboxClient *client, DropboxStream *stream, QString accountsPlist = QString(),
                 QObject *parent = nullptr);

  static QString defaultAccountsPlist();

  // Reads the accounts file; a file whose account is no longer linked shows no account, and a
  // missing file is written empty.
  void loadDropBoxAccounts();
  const QMap<QString, QString> &accounts() const { return accounts_; }

  // The root row's button: starts linking when no account is linked; with one linked whose account
  // information never came, asks for it again; nothing otherwise.
  void linkButtonClicked();
  // The account row's button, after the user confirmed: stops tile 6's download, revokes the
  // token and empties the accounts file.
  void unlinkAccount();

  void showCameras();
  void selectCamera(const QString &camID);
  void selectDay(const QString &dayLabel);
  void playRecording(const QString &timeLabel);
  void stopPlayback();  // "handleDropboxDisConnect"

  const QStringList &cameras() const { return cameras_; }
  const QStringList &days() const { return days_; }
  const QStringList &times() const { return times_; }
  const QString &currentCamera() const { return camera_; }
  const QString &currentDay() const { return day_; }

 signals:
  void accountsChanged();
  void levelLoaded(int level);  // 1 cameras, 2 days, 3 recordings
  void accountLoaded();         // the linked account's name came
  // Dropbox refused the account information (level 0) or a listing (1..3) because of the token,
  // with that HTTP status; the link is dropped, and the user has to link the account again.
  void refused(int level, int status);
  // The account information (level 0) or a listing (1..3) failed for another reason: the service
  // answered with that HTTP status, or, with status 0, no usable answer came and `why` says what
  // happened. The link stays; asking again may do.
  void failed(int level, int status, const QString &why);
  void message(const QString &key);
  void handleDropboxPlayback(const QVariantMap &info);  // camID, time
  void handleDisconnect();                               // stop tile 6

 private:
  void writeAccounts();
  void list(int level, const QString &path);
  void dropRefusedLink(int level, int status);
  void readAccount();

  DropboxClient *client_;
  DropboxStream *stream_;
  QString plist_;
  QMap<QString, QString> accounts_;
  QStringList cameras_, days_, times_;
  QString camera_, day_;
  int generation_ = 0;  // a listing answer for an older selection is dropped
};

}  // namespace ostrel::browse
