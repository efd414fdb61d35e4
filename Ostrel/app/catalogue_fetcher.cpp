/*
 * Fetches one catalogue file on a timer and hands its parsed dictionary to `apply`. start() checks
 * the URL and arms `next_`; its timeout runs fetch(), which sends one GET and arms `timeout_`.
 * onReadyRead collects the body up to kCatalogueMaxBytes, and onFinished judges the reply.
 * finish() then records the outcome, logs it, arms the next fetch and emits fetchEnded. While
 * `reply_` is set a fetch is in flight; `oversize_` and `timed_out_` belong to that fetch and are
 * reset at the next one.
 */
#include "app/catalogue_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/catalogue_parser.h"
#include "base/log.h"

namespace ostrel::app {

namespace {

// Used only in the failure log line.
const char *KindName(CatalogueFetcher::Kind kind) {
  return kind == CatalogueFetcher::Kind::Text ? "text" : "JSON";
}

}  // namespace

CatalogueFetcher::CatalogueFetcher(Kind kind, QNetworkAccessManager *network, QString baseUrl, QString fileName,
                                   std::function<void(const QVariantMap &)> apply, ui::Timing timing, QObject *parent)
    : QObject(parent),
      kind_(kind),
      network_(network),
      base_(std::move(baseUrl)),
      file_(std::move(fileName)),
      apply_(std::move(apply)),
      timing_(timing) {
  // Precise timers: a coarse one may fire early, and "a minute later" must not become 57 s.
  next_.setSingleShot(true);
  next_.setTimerType(Qt::PreciseTimer);
  connect(&next_, &QTimer::timeout, this, &CatalogueFetcher::fetch);
  timeout_.setSingleShot(true);
  timeout_.setTimerType(Qt::PreciseTimer);
  // Aborting makes the reply emit finished, so onFinished still ends the fetch; `timed_out_` tells
  // it why.
  connect(&timeout_, &QTimer::timeout, this, [this] {
    if (!reply_) return;
    timed_out_ = true;
    reply_->abort();
  });
}

CatalogueFetcher::~CatalogueFetcher() {
  if (reply_) {
    // Disconnected before the abort, so the finished signal that abort emits cannot reach this
    // object while it is being destroyed.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
}

bool CatalogueFetcher::start() {
  if (base_.isEmpty()) {
    if (LogOn(LOG_INFO))
      print_log("\n firmware catalogue %s: no firmware_catalogue_url set, not fetched\n", file_.toUtf8().constData());
    return false;
  }
  QString base = base_;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  url_ = QUrl(base).resolved(QUrl(file_));
  const QString scheme = url_.scheme().toLower();
  if (!url_.isValid() || url_.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    if (LogOn(LOG_ERR))
      print_log("\n firmware catalogue %s: URL %s is not http or https, not fetched\n", file_.toUtf8().constData(),
                base_.toUtf8().constData());
    // A refused URL leaves url() empty.
    url_.clear();
    return false;
  }
  if (scheme == QLatin1String("http") && LogOn(LOG_INFO))
    print_log("\n firmware catalogue %s over plain http: its content is unauthenticated\n",
              url_.toString().toUtf8().constData());
  schedule(timing_.catalogueFirstFetch);
  return true;
}

void CatalogueFetcher::schedule(ui::Timing::ms delay) {
  next_delay_ = delay;
  next_.start(delay);
}

void CatalogueFetcher::fetch() {
  // No fetch is armed while this one runs, so nextDelay() reads -1 ms until finish() arms the next
  // one.
  next_delay_ = ui::Timing::ms(-1);
  // A fetch still in flight is not doubled, and it is not counted again.
  if (reply_) return;
  ++fetches_;
  body_.clear();
  oversize_ = false;
  timed_out_ = false;
  QNetworkRequest request(url_);
  // A redirect is an answer we did not ask for: it counts as a failed fetch.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // The cache is bypassed, so every fetch asks the server.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Zero turns off the reply's own transfer time-out: only `timeout_` bounds the fetch.
  request.setTransferTimeout(0);
  reply_ = network_->get(request);
  connect(reply_, &QNetworkReply::readyRead, this, &CatalogueFetcher::onReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &CatalogueFetcher::onFinished);
  timeout_.start(timing_.catalogueTimeout);
}

void CatalogueFetcher::onReadyRead() {
  if (!reply_ || oversize_) return;
  // A declared length over the limit is refused before any of it is read.
  const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
  if (declared.isValid() && declared.toLongLong() > kCatalogueMaxBytes) {
    oversize_ = true;
    reply_->abort();
    return;
  }
  const qint64 room = kCatalogueMaxBytes - body_.size();
  // One byte more than the room is read, so a body that goes past the limit shows it. With 10
  // bytes of room, 11 arriving bytes make the size the limit + 1 and the fetch oversize.
  body_.append(reply_->read(room + 1));
  if (body_.size() > kCatalogueMaxBytes) {
    oversize_ = true;
    body_.clear();
    reply_->abort();
  }
}

void CatalogueFetcher::onFinished() {
  QNetworkReply *reply = reply_;
  if (reply == nullptr) return;
  timeout_.stop();
  // Drains what arrived since the last readyRead, so the body is complete before it is judged.
  if (!oversize_ && !timed_out_) onReadyRead();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError error = reply->error();
  const QString error_text = reply->errorString();
  reply_.clear();
  reply->disconnect(this);
  reply->deleteLater();

  if (oversize_) return finish(Outcome::Failed, QStringLiteral("body over 1 MiB"));
  if (timed_out_) return finish(Outcome::Failed, QStringLiteral("no complete answer in time"));
  // A non-2xx status is reported before the network error, so the log shows "HTTP status 404"
  // rather than the error text; status 0 means no HTTP answer, and the error text comes first
  // then.
  if (status != 0 && (status < 200 || status > 299))
    return finish(Outcome::Failed, QStringLiteral("HTTP status %1").arg(status));
  if (error != QNetworkReply::NoError) return finish(Outcome::Failed, error_text);
  if (status == 0) return finish(Outcome::Failed, QStringLiteral("no HTTP status"));
  if (body_.isEmpty()) return finish(Outcome::Failed, QStringLiteral("empty body"));

  // Moved out, so the fetcher does not keep the body until the next fetch.
  const QByteArray body = std::move(body_);
  body_ = QByteArray();
  if (kind_ == Kind::Text) {
    QString why;
    std::optional<QVariantMap> entries = ParseTextCatalogue(body, &why);
    if (!entries) return finish(Outcome::Failed, why);
    if (apply_) apply_(*entries);
    return finish(Outcome::Ok, QStringLiteral("%1 entries").arg(entries->size()));
  }
  JsonCatalogue parsed = ParseJsonCatalogue(body);
  // A JSON body that is not UTF-8 fails like a text catalogue and keeps the old content. Any other
  // invalid JSON catalogue still reaches apply_ below, as an empty map.
  if (!parsed.valid && parsed.why == QLatin1String("not UTF-8 text")) return finish(Outcome::Failed, parsed.why);
  // Parsed aside and swapped in whole; an unusable catalogue leaves the dictionary empty.
  if (apply_) apply_(parsed.products);
  if (!parsed.valid) return finish(Outcome::Invalid, parsed.why);
  // Skipped products leave `valid` true, so this counts as Ok, and parsed.why is not used.
  return finish(Outcome::Ok, QStringLiteral("%1 products").arg(parsed.products.size()));
}

void CatalogueFetcher::finish(Outcome outcome, const QString &why) {
  last_ = outcome;
  reason_ = why;
  // Every outcome arms exactly one next fetch, each with its own delay from timing_: retry,
  // invalid hold or refresh.
  if (outcome == Outcome::Failed) {
    if (LogOn(LOG_ERR))
      print_log("\n firmware catalogue %s (%s) not taken: %s; old content kept, next try in %lld s\n",
                file_.toUtf8().constData(), KindName(kind_), why.toUtf8().constData(),
                static_cast<long long>(timing_.catalogueRetry.count() / 1000));
    schedule(timing_.catalogueRetry);
  } else if (outcome == Outcome::Invalid) {
    if (LogOn(LOG_ERR))
      print_log("\n firmware catalogue %s unusable: %s; emptied until the next fetch\n", file_.toUtf8().constData(),
                why.toUtf8().constData());
    schedule(timing_.catalogueInvalidHold);
  } else {
    if (LogOn(LOG_INFO))
      print_log("\n firmware catalogue %s: %s\n", file_.toUtf8().constData(), why.toUtf8().constData());
    schedule(timing_.catalogueRefresh);
  }
  emit fetchEnded(outcome);
}

}  // namespace ostrel::app
