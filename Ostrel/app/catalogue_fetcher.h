// Fetches one firmware catalogue now and then and hands the parsed dictionary over.
//
// Everything runs on the GUI thread: a QNetworkAccessManager GET, timers for the schedule and the
// time-out. The first fetch comes shortly after start; after a good one the next comes a day
// later, after a failed one a minute later. A failed fetch keeps the old content. A fetch fails
// on a network error, a status outside 200-299, an empty body, a body over 1 MiB (the download is
// aborted), the time-out, or (text catalogue) bytes that are not UTF-8. A JSON catalogue that is
// there but invalid empties its dictionary until the next day's fetch.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>

#include "ui/timing.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel::app {

class CatalogueFetcher : public QObject {
  Q_OBJECT

 public:
  enum class Kind { Text, Json };
  enum class Outcome { None, Ok, Invalid, Failed };

  // Fetches `<baseUrl>/<fileName>`; `apply` receives each new dictionary (one assignment).
  CatalogueFetcher(Kind kind, QNetworkAccessManager *network, QString baseUrl, QString fileName,
                   std::function<void(const QVariantMap &)> apply, ui::Timing timing = ui::Timing(),
                   QObject *parent = nullptr);
  ~CatalogueFetcher() override;

  static constexpr const char *kTextFile = "pelmafw.info";
  static constexpr const char *kJsonFile = "versions.json";

  // Arms the first fetch. False (with one log line) when no base URL is set or its scheme is
  // neither http nor https: nothing is then ever fetched.
  bool start();

  QUrl url() const { return url_; }
  Outcome lastOutcome() const { return last_; }
  QString lastReason() const { return reason_; }
  // The delay the next fetch was armed with (-1 ms when none is armed).
  ui::Timing::ms nextDelay() const { return next_delay_; }
  int fetches() const { return fetches_; }

 signals:
  // After each fetch has been judged (and the dictionary applied when there was one).
  void fetchEnded(ostrel::app::CatalogueFetcher::Outcome outcome);

 private:
  void fetch();
  void onReadyRead();
  void onFinished();
  void finish(Outcome outcome, const QString &why);
  void schedule(ui::Timing::ms delay);

  Kind kind_;
  QNetworkAccessManager *network_;
  QString base_;
  QString file_;
  QUrl url_;
  std::function<void(const QVariantMap &)> apply_;
  ui::Timing timing_;
  QTimer next_;
  QTimer timeout_;
  QPointer<QNetworkReply> reply_;
  QByteArray body_;
  bool oversize_ = false;
  bool timed_out_ = false;
  Outcome last_ = Outcome::None;
  QString reason_;
  ui::Timing::ms next_delay_{-1};
  int fetches_ = 0;
};

}  // namespace ostrel::app
