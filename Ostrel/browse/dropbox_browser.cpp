#include "dropbox_browser.h"

#include "browse/dropbox_names.h"
#include "link/kept_file.h"
#include "link/path.h"
#include "link/plist_file.h"
#include "base/log.h"

namespace ostrel::browse {

namespace {

void Log(const QString &line) {
  if (LogOn(LOG_PLAYBACK)) print_log("\n Dropbox: %s\n", line.toUtf8().constData());
}

// Answers that say the token itself is no good (revoked, expired past refreshing, or without the
// access the request needs): only a new sign-in helps.
bool TokenRefused(int status) { return status == 401 || status == 403; }

// The folder is not there (the service's error summary, which the error carries, says
// path/not_found): it holds no recordings, which is no fault to report.
bool FolderMissing(int status, const QString &error) {
  return status == 409 && error.contains(QLatin1String("path/not_found"));
}

}  // namespace

DropboxBrowser::DropboxBrowser(DropboxClient *client, DropboxStream *stream, QString accountsPlist, QObject *parent)
    : QObject(parent), client_(client), stream_(stream), plist_(accountsPlist.isEmpty() ? defaultAccountsPlist() : accountsPlist) {
  connect(client_, &DropboxClient::linked, this, &DropboxBrowser::readAccount);
  connect(client_, &DropboxClient::linkFailed, this, [this](const QString &why) { emit message(why); });
}

void DropboxBrowser::readAccount() {
  client_->currentAccount([this](std::optional<QString> name, QString error, int status) {
    if (!name) {
      Log(QStringLiteral("account information failed: ") + error);
      if (TokenRefused(status))
        dropRefusedLink(0, status);
      else
        emit failed(0, status, error);
      return;
    }
    accounts_.clear();
    accounts_.insert(client_->accountId(), *name);
    writeAccounts();
    emit accountsChanged();
    emit accountLoaded();
  });
}

QString DropboxBrowser::defaultAccountsPlist() {
  return ostrel::link::Path::pathForFile(QStringLiteral("DropboxAccounts.plist"));
}

void DropboxBrowser::loadDropBoxAccounts() {
  plist::ReadResult r = plist::readFile(plist_);
  accounts_.clear();
  if (r.status == plist::ReadStatus::Missing) {
    writeAccounts();
    if (client_->isLinked()) client_->unlink({});
  } else if (r.value && r.value->asDict()) {
    for (const auto &[id, v] : *r.value->asDict())
      if (const std::string *name = v.asString()) accounts_.insert(QString::fromStdString(id), QString::fromStdString(*name));
    // Without a kept token the names on file belong to no linked account.
    if (!client_->isLinked()) accounts_.clear();
  } else {
    // Set aside (the user is told) and started afresh, as the other kept files are.
    const QString why = r.status == plist::ReadStatus::Ok ? QStringLiteral("not a dictionary") : r.error;
    Log(QStringLiteral("accounts file unreadable: ") + why);
    if (!link::SetKeptFileAside(plist_, why).isEmpty()) writeAccounts();
  }
  emit accountsChanged();
}

void DropboxBrowser::writeAccounts() {
  plist::Value dict = plist::Value::dict();
  for (auto it = accounts_.begin(); it != accounts_.end(); ++it) dict.set(it.key().toStdString(), it.value().toStdString());
  if (!plist::writeFileAtomic(plist_, dict)) Log(QStringLiteral("accounts file could not be written"));
}

void DropboxBrowser::linkButtonClicked() {
  if (!client_->configured()) {
    emit message(QStringLiteral("Dropbox is not configured"));
    return;
  }
  if (client_->isLinked()) {
    // A link whose account information never came shows no account: the button asks for it again.
    if (accounts_.isEmpty()) readAccount();
    return;
  }
  client_->startLinking();
}

void DropboxBrowser::unlinkAccount() {
  emit handleDisconnect();
  stopPlayback();
  client_->unlink([this] {
    accounts_.clear();
    writeAccounts();
    emit accountsChanged();
  });
}

void DropboxBrowser::dropRefusedLink(int level, int status) {
  // The kept token is forgotten (and revoked, should it still count) so that the link button
  // starts a new sign-in: while a token is kept it does nothing.
  emit refused(level, status);
  client_->unlink([this] {
    accounts_.clear();
    writeAccounts();
    emit accountsChanged();
  });
}

void DropboxBrowser::list(int level, const QString &path) {
  const int gen = ++generation_;
  client_->listFolder(path, [this, level, gen](auto entries, QString error, int status) {
    if (gen != generation_) return;
    QStringList &out = level == 1 ? cameras_ : (level == 2 ? days_ : times_);
    if (!entries) {
      Log(QStringLiteral("listing failed: ") + error);
      if (TokenRefused(status)) {
        dropRefusedLink(level, status);
      } else if (FolderMissing(status, error)) {
        // Answered: nothing is there. The level is listed empty, as a folder without recordings is.
        out.clear();
        emit levelLoaded(level);
      } else {
        emit failed(level, status, error);
      }
      return;
    }
    out.clear();
    for (const DropboxEntry &e : *entries) {
      std::optional<QString> label;
      if (level == 1 && e.folder) label = DropboxCameraFromFolder(e.name);
      if (level == 2 && e.folder) label = DropboxDayLabel(e.name);
      if (level == 3 && !e.folder) label = DropboxTimeLabel(e.name);
      if (label)
        out << *label;
      else if (level != 3 || e.name.endsWith(QLatin1String(".crf")))
        Log(QStringLiteral("skipped an entry of an unexpected form"));
    }
    emit levelLoaded(level);
  });
}

void DropboxBrowser::showCameras() {
  cameras_.clear();
  list(1, QString::fromLatin1(kDropboxRecordingRoot));
}

void DropboxBrowser::selectCamera(const QString &camID) {
  if (!cameras_.contains(camID)) return;
  camera_ = camID;
  days_.clear();
  times_.clear();
  list(2, DropboxCameraPath(camID));
}

void DropboxBrowser::selectDay(const QString &dayLabel) {
  auto path = DropboxDayPath(camera_, dayLabel);
  if (!path || !days_.contains(dayLabel)) return;
  day_ = dayLabel;
  times_.clear();
  list(3, *path);
}

void DropboxBrowser::playRecording(const QString &timeLabel) {
  auto path = DropboxRecordingPath(camera_, day_, timeLabel);
  if (!path || !times_.contains(timeLabel)) return;
  stream_->stop();
  const QString camID = camera_;
  const int gen = ++generation_;
  client_->temporaryLink(*path, [this, camID, timeLabel, gen](std::optional<QUrl> link, QString error) {
    if (gen != generation_) return;
    if (!link) {
      Log(QStringLiteral("no link for the recording: ") + error);
      emit message(QStringLiteral("retrieve failed"));
      return;
    }
    // Channel 6 is marked as a Dropbox playback, and the tile set up for it, before any data
    // arrives.
    stream_->prepare();
    emit handleDropboxPlayback({{QStringLiteral("camID"), camID}, {QStringLiteral("time"), timeLabel}});
    stream_->start(*link);
  });
}

void DropboxBrowser::stopPlayback() { stream_->stop(); }

}  // namespace ostrel::browse
