// Our own client of the Dropbox HTTP API v2, over QNetworkAccessManager.
//
// Linking is OAuth 2 authorisation code with PKCE (S256), a random state and offline access: the
// sign-in page opens in the system browser and returns to a QTcpServer on 127.0.0.1 at the
// configured port, or when another process holds that one at a free port this client binds (the
// sign-in page is told the port actually held; the user pastes the code only when no port at all
// can be bound). There is no application
// secret. The refresh token is kept in a 0600 file in the 0700 data folder; the access token only
// in memory. Neither is ever logged.
//
// Endpoints: POST /oauth2/token, /2/files/list_folder (+ /continue while has_more),
// /2/files/get_temporary_link, /2/users/get_current_account, /2/auth/token/revoke. A 401
// "expired_access_token" refreshes once and retries; only a refresh the service turns down counts
// as a refused token. Plain http is allowed only for 127.0.0.1.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <optional>

#include "browse/dropbox_list_folder.h"

namespace ostrel::browse {

struct DropboxConfig {
  QString appKey;
  QUrl apiBase;    // https://api.dropboxapi.com
  QUrl authBase;   // https://www.dropbox.com
  quint16 redirectPort = 0;
  QString tokenFile;  // where the refresh token is kept
  // Opens the sign-in page; empty: the system browser (QDesktopServices).
  std::function<void(const QUrl &)> openUrl;
};
// From the settings (dropbox_app_key, dropbox_api_url, dropbox_auth_url, dropbox_redirect_port,
// dropbox_browser); the token file in the application data folder.
DropboxConfig DropboxConfigFromSettings();

// base64url of SHA-256 of the verifier, without padding.
QString PkceChallenge(const QString &verifier);
// 43..128 characters of the unreserved set, from the system's random source.
QString PkceVerifier();
// https with certificate checks, or plain http to 127.0.0.1 only.
bool DropboxUrlAllowed(const QUrl &url);


inline constexpr qint64 kDropboxMaxBody = 4 << 20;

class DropboxClient : public QObject {
  Q_OBJECT

 public:
  explicit DropboxClient(DropboxConfig config, QObject *parent = nullptr);
  ~DropboxClient() override;

  bool configured() const { return !config_.appKey.isEmpty(); }
  // A refresh token is kept (an account is linked).
  bool isLinked() const { return !refresh_token_.isEmpty(); }
  const QString &accountId() const { return account_id_; }

  // Opens the sign-in page (through QDesktopServices) and waits for the code on the redirect port.
  // False when not configured or the URLs are not allowed.
  bool startLinking();
  // The code the user pasted (when the redirect port could not be bound).
  void submitCode(const QString &code);
  bool redirectListening() const { return server_.isListening(); }
  QUrl authorizeUrl() const { return authorize_url_; }

  // status: the HTTP status of a failed answer (401 when the token is refused and no fresh one could
  // be had; a refresh that failed otherwise gives its own status), 0 when no answer came or it could
  // not be read; error says why.
  using ListDone = std::function<void(std::optional<std::vector<DropboxEntry>>, QString error, int status)>;
  using LinkDone = std::function<void(std::optional<QUrl>, QString error)>;
  using AccountDone = std::function<void(std::optional<QString> displayName, QString error, int status)>;
  void listFolder(const QString &path, ListDone done);
  void temporaryLink(const QString &path, LinkDone done);
  void currentAccount(AccountDone done);
  // Revokes the token at Dropbox and forgets it here, whatever the answer.
  void unlink(std::function<void()> done);

  QNetworkAccessManager &network() { return network_; }

 signals:
  void linked(const QString &accountId);
  void linkFailed(const QString &message);

 private:
  using Done = std::function<void(int status, const QByteArray &body, QString error)>;
  void post(const QString &path, const QByteArray &json, Done done, bool retried = false);
  void postToken(const QList<std::pair<QString, QString>> &form, Done done);
  // A new access token from the refresh token; `then` gets 200 once it is in, 401 when the service
  // turned the refresh token down, or the failed answer's status (0: none came) and why.
  void refresh(std::function<void(int status, QString error)> then);
  void exchangeCode(const QString &code);
  bool listenForRedirect();
  void onRedirect();
  // One page of a listing at `endpoint`, added to `acc`; the next page is asked for with the page's
  // cursor until none is left.
  void listPage(const QString &endpoint, const QByteArray &json, std::shared_ptr<std::vector<DropboxEntry>> acc,
                ListDone done);
  bool loadRefreshToken();
  bool saveRefreshToken();

  DropboxConfig config_;
  QNetworkAccessManager network_;
  QTcpServer server_;
  QString verifier_, state_;
  QUrl authorize_url_;
  QString redirect_uri_;  // the return address the sign-in page was given; empty: none
  QString access_token_, refresh_token_, account_id_;
};

}  // namespace ostrel::browse
