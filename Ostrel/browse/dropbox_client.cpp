/*
 * Links a Dropbox account through an OAuth sign-in with PKCE, then calls the service's API for it.
 * startLinking makes a verifier and a state and opens the sign-in page. The code comes back
 * through onRedirect on a loopback listener or through submitCode, and exchangeCode trades it for
 * tokens via postToken. Every API call goes through post, which adds the bearer token, refreshes
 * it once through refresh when it is missing or expired, and caps each answer's size. The refresh
 * token is read from its file at construction and written after each successful exchange; unlink
 * clears the tokens, the account ID and the file.
 */
#include "dropbox_client.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrlQuery>
#include <algorithm>

#include "base/config.h"
#include "link/kept_file.h"
#include "link/loopback_port.h"
#include "base/log.h"

namespace ostrel::browse {

namespace {

// Writes the line only when playback logging is switched on.
void LogDropbox(const QString &line) {
  if (LogOn(LOG_PLAYBACK)) print_log("\n Dropbox: %s\n", line.toUtf8().constData());
}

// A reply body, read only up to the cap; longer answers are refused rather than buffered.
std::optional<QByteArray> CappedBody(QNetworkReply *reply) {
  // Asks for one byte more than the cap, so an answer of exactly kDropboxMaxBody (4 << 20 =
  // 4194304) bytes passes and one of 4194305 bytes or more is refused.
  QByteArray body = reply->read(kDropboxMaxBody + 1);
  if (body.size() > kDropboxMaxBody) return std::nullopt;
  return body;
}

// Prefers the service's error_summary, else its error field, each cut to 200 characters. An answer
// that is not a JSON object gives an empty string, so the caller's text ends with just the status.
QString ErrorSummary(const QByteArray &body) {
  const QJsonObject o = QJsonDocument::fromJson(body).object();
  const QString summary = o.value(QStringLiteral("error_summary")).toString();
  if (!summary.isEmpty()) return summary.left(200);
  const QString err = o.value(QStringLiteral("error")).toString();
  return err.left(200);
}

}  // namespace

// The return port read here is only the first candidate tried when listening; the port actually
// bound may differ.
DropboxConfig DropboxConfigFromSettings() {
  const Settings s = CurrentSettings();
  DropboxConfig c;
  c.appKey = QString::fromStdString(s.text("dropbox_app_key"));
  c.apiBase = QUrl(QString::fromStdString(s.text("dropbox_api_url")));
  c.authBase = QUrl(QString::fromStdString(s.text("dropbox_auth_url")));
  c.redirectPort = s.port("dropbox_redirect_port");
  c.tokenFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/dropbox_token");
  // A browser of the user's choosing (or a test's stand-in) instead of the desktop's: started on
  // its own, the page's address as its last argument.
  QStringList browser = QProcess::splitCommand(QString::fromStdString(s.text("dropbox_browser")));
  // An empty dropbox_browser setting leaves openUrl empty, and startLinking then uses
  // QDesktopServices. Otherwise the first word of the setting is the program and the remaining
  // words are its leading arguments.
  if (!browser.isEmpty()) {
    const QString program = browser.takeFirst();
    // The lambda holds its own copies of program and arguments, so it stays usable after this
    // function returns. A failed start is only logged, and the client still waits for a return or
    // a pasted code.
    c.openUrl = [program, browser](const QUrl &page) {
      if (!QProcess::startDetached(program, QStringList(browser) << page.toString(QUrl::FullyEncoded)))
        LogDropbox(QStringLiteral("the sign-in page's browser %1 could not be started").arg(program));
    };
  }
  return c;
}

// The verifier's Latin-1 bytes equal its characters, since PkceVerifier draws only ASCII. The
// 32-byte digest is 44 base64url characters with one '=', which is dropped, leaving 43.
QString PkceChallenge(const QString &verifier) {
  const QByteArray hash = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(hash.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws 64 characters from the 66-character set. bounded(66) yields 0..65, exactly the indexes of
// kSet without its terminating zero.
QString PkceVerifier() {
  static const char kSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  QString out;
  for (int i = 0; i < 64; ++i) out += QLatin1Char(kSet[QRandomGenerator::system()->bounded(66)]);
  return out;
}

// Accepts any valid https URL, and plain http only when the host is literally 127.0.0.1. So the
// loopback return address and a local test service pass, while plain http to "localhost" or any
// other host is refused.
bool DropboxUrlAllowed(const QUrl &url) {
  if (!url.isValid()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
}

namespace {
// A refresh token is a few hundred characters; the file holds nothing else.
constexpr qint64 kMaxTokenFileBytes = 4096;
}  // namespace

// The server's signal is connected once here, and each startLinking may close and reopen it
// without connecting again. Loading the kept refresh token makes isLinked true before any sign-in
// in this run.
DropboxClient::DropboxClient(DropboxConfig config, QObject *parent) : QObject(parent), config_(std::move(config)) {
  connect(&server_, &QTcpServer::newConnection, this, &DropboxClient::onRedirect);
  loadRefreshToken();
}

DropboxClient::~DropboxClient() = default;

bool DropboxClient::startLinking() {
  // Both base URLs are checked before anything opens, so no sign-in starts whose token exchange
  // postToken would refuse.
  if (!configured() || !DropboxUrlAllowed(config_.authBase) || !DropboxUrlAllowed(config_.apiBase)) {
    emit linkFailed(QStringLiteral("Dropbox is not configured"));
    return false;
  }
  // Each call replaces the verifier and the state, so a return from an earlier, abandoned sign-in
  // no longer matches and onRedirect refuses it.
  verifier_ = PkceVerifier();
  // The state is the first 32 characters of a fresh random draw; onRedirect accepts only a return
  // that echoes it.
  state_ = PkceVerifier().left(32);
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("client_id"), config_.appKey);
  q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  q.addQueryItem(QStringLiteral("code_challenge"), PkceChallenge(verifier_));
  q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  q.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
  q.addQueryItem(QStringLiteral("state"), state_);
  // Closing first frees a port held by an earlier sign-in. Clearing redirect_uri_ keeps
  // exchangeCode from naming an address this attempt never gave.
  server_.close();
  redirect_uri_.clear();
  if (listenForRedirect()) {
    // The port held now, which need not be the setting's: the browser goes nowhere else.
    redirect_uri_ = QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
    q.addQueryItem(QStringLiteral("redirect_uri"), redirect_uri_);
  } else {
    LogDropbox(QStringLiteral("sign-in return port cannot be bound; the code is to be pasted"));
  }
  // Resolving an absolute path drops any path the authBase carries, so the page is always
  // /oauth2/authorize on that host.
  authorize_url_ = config_.authBase.resolved(QUrl(QStringLiteral("/oauth2/authorize")));
  authorize_url_.setQuery(q);
  if (config_.openUrl)
    config_.openUrl(authorize_url_);
  else
    QDesktopServices::openUrl(authorize_url_);
  return true;
}

bool DropboxClient::listenForRedirect() {
  // Another user's process may hold the configured port; the sign-in page must only ever send the
  // code to a port this process listens on. The probe's next ports, then any free one.
  for (const uint16_t port : link::LoopbackPortCandidates(config_.redirectPort)) {
    if (server_.listen(QHostAddress(QHostAddress::LocalHost), port)) {
      if (port != config_.redirectPort)
        LogDropbox(QStringLiteral("sign-in return port %1 is taken; returning to %2 instead")
                       .arg(config_.redirectPort)
                       .arg(server_.serverPort()));
      return true;
    }
  }
  return false;
}

void DropboxClient::onRedirect() {
  // Takes every pending connection, not just one, since several may queue before this slot runs.
  // Each socket deletes itself once disconnected.
  while (QTcpSocket *sock = server_.nextPendingConnection()) {
    connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
    connect(sock, &QTcpSocket::readyRead, this, [this, sock] {
      // Only the request line matters; anything past 8 KiB is not a browser's redirect.
      if (!sock->canReadLine()) {
        if (sock->bytesAvailable() > 8192) sock->abort();
        return;
      }
      // Reads at most 8192 bytes of the request line. For example, "GET /?code=abc&state=xyz
      // HTTP/1.1" splits into three parts, and the second is parsed as a URL for its code and
      // state.
      const QByteArray line = sock->readLine(8192);
      const QList<QByteArray> parts = line.split(' ');
      QString code, state;
      if (parts.size() >= 2 && parts[0] == "GET") {
        const QUrlQuery q(QUrl(QString::fromLatin1(parts[1])).query());
        code = q.queryItemValue(QStringLiteral("code"));
        state = q.queryItemValue(QStringLiteral("state"));
      }
      // Needs a non-empty code and a state equal to the one sent. An empty state_ (no sign-in
      // under way, or one already exchanged) refuses every return, so a later request to the port
      // cannot start a second exchange.
      const bool ok = !code.isEmpty() && !state_.isEmpty() && state == state_;
      const QByteArray text = ok ? "Ostrel is linked to Dropbox. You can close this page." : "Sign-in refused.";
      // The browser gets a complete, length-framed answer before the disconnect, so the page shows
      // the text instead of a dropped connection.
      sock->write("HTTP/1.1 " + QByteArray(ok ? "200 OK" : "400 Bad Request") +
                  "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(text.size()) + "\r\n\r\n" + text);
      sock->disconnectFromHost();
      // A refused return leaves the server listening, so the right return can still arrive
      // afterwards.
      if (!ok) {
        LogDropbox(QStringLiteral("sign-in return refused (wrong state or no code)"));
        emit linkFailed(QStringLiteral("sign-in refused"));
        return;
      }
      // Stops accepting new connections before the exchange begins.
      server_.close();
      exchangeCode(code);
    });
  }
}

void DropboxClient::submitCode(const QString &code) {
  // Works only while a verifier is held, between startLinking and an exchange. The pasted code is
  // trimmed of whitespace copied along with it.
  if (verifier_.isEmpty() || code.trimmed().isEmpty()) {
    emit linkFailed(QStringLiteral("no sign-in under way"));
    return;
  }
  exchangeCode(code.trimmed());
}

void DropboxClient::exchangeCode(const QString &code) {
  // client_id and the verifier stand in for an application secret; the service checks the verifier
  // against the challenge sent at sign-in.
  QList<std::pair<QString, QString>> form = {{QStringLiteral("code"), code},
                                             {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                             {QStringLiteral("code_verifier"), verifier_},
                                             {QStringLiteral("client_id"), config_.appKey}};
  // The token exchange names the return address the sign-in page was given, or none.
  if (!redirect_uri_.isEmpty()) form.append({QStringLiteral("redirect_uri"), redirect_uri_});
  // Cleared before the answer comes, so each sign-in is exchanged at most once, and a late
  // redirect or paste is refused.
  verifier_.clear();
  state_.clear();
  postToken(form, [this](int status, const QByteArray &body, const QString &error) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString access = o.value(QStringLiteral("access_token")).toString();
    const QString refresh = o.value(QStringLiteral("refresh_token")).toString();
    // A 200 that lacks either token counts as failed, with "no token in the answer" as the reason.
    if (status != 200 || access.isEmpty() || refresh.isEmpty()) {
      const QString why = error.isEmpty() ? QStringLiteral("no token in the answer") : error;
      LogDropbox(QStringLiteral("code exchange failed: ") + why);
      emit linkFailed(why);
      return;
    }
    access_token_ = access;
    refresh_token_ = refresh;
    account_id_ = o.value(QStringLiteral("account_id")).toString();
    // A failed save still links the account for this run; only the next start finds no token.
    if (!saveRefreshToken()) LogDropbox(QStringLiteral("the refresh token could not be kept"));
    emit linked(account_id_);
  });
}

// Token requests carry no bearer header and are never retried. A disallowed URL answers at once
// with status 0 and sends nothing.
void DropboxClient::postToken(const QList<std::pair<QString, QString>> &form, Done done) {
  QUrl url = config_.apiBase.resolved(QUrl(QStringLiteral("/oauth2/token")));
  if (!DropboxUrlAllowed(url)) return done(0, {}, QStringLiteral("URL not allowed"));
  QUrlQuery q;
  for (const auto &[k, v] : form) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
  QNetworkRequest req(url);
  req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  QNetworkReply *reply = network_.post(req, q.toString(QUrl::FullyEncoded).toLatin1());
  connect(reply, &QNetworkReply::finished, this, [reply, done] {
    // deleteLater waits for the event loop, so the reply is still read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto body = CappedBody(reply);
    if (!body) return done(status, {}, QStringLiteral("answer too large"));
    QString error;
    // A transport error counts as such only when no HTTP status came. With a status such as 400,
    // the text becomes "HTTP 400 " followed by the service's summary.
    if (reply->error() != QNetworkReply::NoError && status == 0) error = reply->errorString();
    else if (status != 200) error = QStringLiteral("HTTP %1 %2").arg(status).arg(ErrorSummary(*body));
    done(status, *body, error);
  });
}

void DropboxClient::refresh(std::function<void(int status, QString error)> then) {
  // With no refresh token nothing is sent, and the caller sees 401, the same as a refused token.
  if (refresh_token_.isEmpty()) return then(401, QStringLiteral("not linked"));
  postToken({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
             {QStringLiteral("refresh_token"), refresh_token_},
             {QStringLiteral("client_id"), config_.appKey}},
            [this, then](int status, const QByteArray &body, const QString &error) {
              const QString access = QJsonDocument::fromJson(body).object().value(QStringLiteral("access_token")).toString();
              if (status == 200 && !access.isEmpty()) {
                access_token_ = access;
                return then(200, QString());
              }
              LogDropbox(QStringLiteral("token refresh failed"));
              // Only the service turning the refresh token down ends the link. No answer, or a fault
              // at the service, says nothing of the token: the call fails as that, to be tried again.
              if (status == 400 || status == 401 || status == 403)
                return then(401, QStringLiteral("token refresh failed"));
              // A 200 without an access token is reported as status 0, so no caller mistakes it
              // for success.
              if (status == 200) return then(0, QStringLiteral("no token in the answer"));
              then(status, error);
            });
}

// retried marks the single second attempt allowed after a refresh, so a fresh token that is also
// refused ends the call instead of looping.
void DropboxClient::post(const QString &path, const QByteArray &json, Done done, bool retried) {
  // With no access token yet, as after loading only the refresh token at start, a refresh comes
  // first and the request is then sent with retried set.
  if (access_token_.isEmpty() && !retried && !refresh_token_.isEmpty()) {
    refresh([this, path, json, done](int status, QString error) {
      if (status != 200) return done(status, {}, error);
      post(path, json, done, true);
    });
    return;
  }
  const QUrl url = config_.apiBase.resolved(QUrl(path));
  if (!DropboxUrlAllowed(url)) return done(0, {}, QStringLiteral("URL not allowed"));
  QNetworkRequest req(url);
  req.setRawHeader("Authorization", "Bearer " + access_token_.toLatin1());
  // A null body, as currentAccount and unlink send, goes without a content type.
  if (!json.isNull()) req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply *reply = network_.post(req, json);
  connect(reply, &QNetworkReply::finished, this, [this, reply, path, json, done, retried] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto body = CappedBody(reply);
    if (!body) return done(status, {}, QStringLiteral("answer too large"));
    // Only a 401 whose body names expired_access_token leads to a refresh. Any other 401, or one
    // on the retry, reaches done as it came.
    if (status == 401 && !retried && body->contains("expired_access_token")) {
      refresh([this, path, json, done](int refreshed, QString error) {
        if (refreshed != 200) return done(refreshed, {}, error);
        post(path, json, done, true);
      });
      return;
    }
    QString error;
    // Unlike postToken, status 0 always takes the reply's error text, even without a transport
    // error.
    if (status == 0) error = reply->errorString();
    else if (status != 200) error = QStringLiteral("HTTP %1 %2").arg(status).arg(ErrorSummary(*body));
    done(status, *body, error);
  });
}

void DropboxClient::listFolder(const QString &path, ListDone done) {
  const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("path"), path}}).toJson(QJsonDocument::Compact);
  // The accumulator starts empty and is shared by every page of this one listing.
  listPage(QStringLiteral("/2/files/list_folder"), json, std::make_shared<std::vector<DropboxEntry>>(), std::move(done));
}

void DropboxClient::listPage(const QString &endpoint, const QByteArray &json, std::shared_ptr<std::vector<DropboxEntry>> acc,
                             ListDone done) {
  // The shared_ptr keeps acc alive across the asynchronous pages. For example, pages of 3 and then
  // 2 entries reach done as one list of 5 once has_more is false.
  post(endpoint, json, [this, acc, done](int status, const QByteArray &body, QString error) {
    // A failed page drops the entries of earlier pages, and done gets nullopt with that page's
    // status.
    if (status != 200) return done(std::nullopt, error, status);
    QString perr;
    auto page = ParseListFolder(body, &perr);
    if (!page) return done(std::nullopt, perr, 0);
    acc->insert(acc->end(), page->entries.begin(), page->entries.end());
    if (!page->hasMore) return done(*acc, QString(), 0);
    const QByteArray next =
        QJsonDocument(QJsonObject{{QStringLiteral("cursor"), page->cursor}}).toJson(QJsonDocument::Compact);
    listPage(QStringLiteral("/2/files/list_folder/continue"), next, acc, done);
  });
}

void DropboxClient::temporaryLink(const QString &path, LinkDone done) {
  const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("path"), path}}).toJson(QJsonDocument::Compact);
  post(QStringLiteral("/2/files/get_temporary_link"), json, [done](int status, const QByteArray &body, QString error) {
    if (status != 200) return done(std::nullopt, error);
    const QUrl link(QJsonDocument::fromJson(body).object().value(QStringLiteral("link")).toString());
    if (!DropboxUrlAllowed(link)) return done(std::nullopt, QStringLiteral("no usable link in the answer"));
    done(link, QString());
  });
}

void DropboxClient::currentAccount(AccountDone done) {
  post(QStringLiteral("/2/users/get_current_account"), QByteArray(),
       [this, done](int status, const QByteArray &body, QString error) {
         if (status != 200) return done(std::nullopt, error, status);
         const QJsonObject o = QJsonDocument::fromJson(body).object();
         const QString name = o.value(QStringLiteral("name")).toObject().value(QStringLiteral("display_name")).toString();
         const QString id = o.value(QStringLiteral("account_id")).toString();
         // Both the display name and the ID are required; only then is account_id_ replaced.
         if (name.isEmpty() || id.isEmpty()) return done(std::nullopt, QStringLiteral("no account in the answer"), 0);
         account_id_ = id;
         done(name, QString(), 0);
       });
}

void DropboxClient::unlink(std::function<void()> done) {
  // forget ignores the answer, so the tokens and the file go even when the revoke fails or no
  // answer comes.
  auto forget = [this, done](int, const QByteArray &, QString) {
    access_token_.clear();
    refresh_token_.clear();
    account_id_.clear();
    QFile::remove(config_.tokenFile);
    if (done) done();
  };
  // With nothing to revoke, nothing is sent. With only a refresh token, post first fetches an
  // access token, and a failed refresh still reaches forget.
  if (access_token_.isEmpty() && refresh_token_.isEmpty()) return forget(0, {}, {});
  post(QStringLiteral("/2/auth/token/revoke"), QByteArray(), forget);
}

bool DropboxClient::loadRefreshToken() {
  const link::KeptFileRead file = link::ReadKeptFile(config_.tokenFile, kMaxTokenFileBytes);
  // A missing file means not linked, and nothing is set aside.
  if (file.status == link::KeptFileRead::Status::Missing) return false;
  const QByteArray t = file.bytes.trimmed();
  // A token is one line of printable ASCII; anything else was not written by us.
  const bool token = file.status == link::KeptFileRead::Status::Ok && !t.isEmpty() &&
                     std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (!token) {
    // No token takes its place until the user links Dropbox again.
    link::SetKeptFileAside(config_.tokenFile,
                           file.status == link::KeptFileRead::Status::Ok ? QStringLiteral("not a token") : file.why,
                           link::KeptFileNext::kMadeWhenNeeded);
    return false;
  }
  // Latin-1 decoding keeps each byte as one character, since all of them are ASCII.
  refresh_token_ = QString::fromLatin1(t);
  return true;
}

bool DropboxClient::saveRefreshToken() {
  // The folder is made private first; if that fails, no file is written.
  if (!link::MakePrivateFolder(QFileInfo(config_.tokenFile).absolutePath())) return false;
  QSaveFile f(config_.tokenFile);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // Private before the token is in it.
  if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
  f.write(refresh_token_.toLatin1());
  // QSaveFile writes to a temporary file and commit replaces the target, so a failed write leaves
  // the previous token file as it was.
  return f.commit();
}

}  // namespace ostrel::browse
