// The Dropbox pane's own texts as a user reads them, in the viewer as main() wires it: the notice
// that stands instead of the lists while Dropbox is not configured, and the message under the
// lists when a sign-in fails. Each is judged on the pixels the main window shows: the darkest or
// lightest of the text's pixels (its ink, where a stroke covers a whole pixel) against the ground
// most of the label's frame shows, as a contrast ratio, which must reach the 4.5:1 that holds for
// the rest of the program's text.
//
// Runs offscreen with the other GUI tests, and again on a virtual X screen at the screen's own
// density and at twice it (ctest looks.DropboxLooks.<road>.screen_x1 and _x2); the pictures of
// the main window land in the artifacts folder (dropbox_looks/).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "browse/dropbox_pane.h"
#include "ostrel/gui/looks_support.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"

namespace viewer_roads {
namespace {

double RelativeLuminance(QRgb c) {
  auto lin = [](int v8) {
    const double v = v8 / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double ContrastRatio(QRgb a, QRgb b) {
  const double x = RelativeLuminance(a), y = RelativeLuminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QString HexOf(QRgb c) { return QColor(c).name(QColor::HexRgb).toUpper(); }

// What a label's text looks like on the screen: the ground (the colour most pixels of its frame
// have), the ink (the pixel that stands furthest from the ground) and how many pixels stand apart
// from the ground as text must.
struct Drawn {
  QRgb ground = 0, ink = 0;
  double contrast = 1;
  int legible = 0;  // pixels at 4.5:1 or more against the ground
};

Drawn TextAsDrawn(const QImage &shot, const QRect &frame, qreal dpr) {
  const QRect px(QPoint(int(frame.left() * dpr), int(frame.top() * dpr)),
                 QPoint(int((frame.right() + 1) * dpr) - 1, int((frame.bottom() + 1) * dpr) - 1));
  const QRect in = px.intersected(shot.rect());
  QHash<QRgb, int> tones;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) ++tones[shot.pixel(x, y)];
  Drawn d;
  int most = 0;
  for (auto t = tones.cbegin(); t != tones.cend(); ++t)
    if (t.value() > most) most = t.value(), d.ground = t.key();
  d.ink = d.ground;
  for (auto t = tones.cbegin(); t != tones.cend(); ++t) {
    const double c = ContrastRatio(t.key(), d.ground);
    if (c > d.contrast) d.contrast = c, d.ink = t.key();
    if (c >= 4.5) d.legible += t.value();
  }
  return d;
}

class DropboxLooks : public ViewerRoads {
 protected:
  // The main window's picture, kept as dropbox_looks/<name>-<platform>[@<dpr>x].png.
  QImage Shot(const QString &name) {
    QCoreApplication::processEvents();
    const QPixmap pix = window()->grab();
    const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/dropbox_looks");
    QDir().mkpath(dir);
    const qreal dpr = pix.devicePixelRatio();
    pix.save(QStringLiteral("%1/%2-%3%4.png")
                 .arg(dir, name, QGuiApplication::platformName(), dpr > 1 ? QStringLiteral("@%1x").arg(dpr) : QString()));
    return pix.toImage().convertToFormat(QImage::Format_RGB32);
  }

  // `label` shows `text` on the pane, and the text reads there.
  void ExpectReadsOnThePane(QLabel *label, const QString &text, const QString &shot) {
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), text);
    const QImage img = Shot(shot);
    const qreal dpr = window()->devicePixelRatioF();
    const QRect frame = looks_test::RectIn(window(), label);
    // Inside the pane, where its ground shows.
    EXPECT_TRUE(looks_test::RectIn(window(), window()->dropboxListWidget()->parentWidget()).contains(frame));
    const Drawn d = TextAsDrawn(img, frame, dpr);
    std::printf("%s: ink %s on %s, contrast %.2f:1\n", qPrintable(shot), qPrintable(HexOf(d.ink)),
                qPrintable(HexOf(d.ground)), d.contrast);
    EXPECT_EQ(d.ground, ostrel::ui::kPaneGround) << "the label stands on the pane's ground";
    EXPECT_GE(d.contrast, 4.5) << "\"" << text.toStdString() << "\": ink " << HexOf(d.ink).toStdString() << " on "
                               << HexOf(d.ground).toStdString();
    // A text, not a stray dot: every letter has whole pixels of ink.
    EXPECT_GT(d.legible, int(text.size()) * 3 * dpr * dpr) << "\"" << text.toStdString() << "\" draws too little ink";
  }
};

// Without an application key the pane holds only its notice, in place of its lists.
TEST_F(DropboxLooks, TheNotConfiguredNoticeReadsOnThePane) {
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());
  PlaybackMenu("Dropbox");
  ostrel::browse::DropboxPane *pane = viewer_->dropboxPane();
  ASSERT_TRUE(pane->isVisible());
  EXPECT_FALSE(pane->accountsList()->isVisible());
  ExpectReadsOnThePane(pane->notConfiguredLabel(), localized("Dropbox is not configured"),
                       QStringLiteral("not-configured"));
}

// A sign-in page left open from an earlier sign-in returns to the viewer with that sign-in's
// state: the viewer refuses it and says so under the lists. The page opens in the browser the
// dropbox_browser setting names, with the page's address as its last argument.
TEST_F(DropboxLooks, AFailedSignInsMessageReadsUnderTheLists) {
  const QString browser = dir_.filePath(QStringLiteral("earlier_sign_in_page.py"));
  {
    QFile f(browser);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/usr/bin/env python3\n"
            "import sys, urllib.error, urllib.parse, urllib.request\n"
            "page = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(sys.argv[-1]).query))\n"
            "back = page['redirect_uri'] + '?' + urllib.parse.urlencode({'code': 'CODE-1', 'state': 'earlier'})\n"
            "try:\n"
            "    urllib.request.build_opener(urllib.request.ProxyHandler({})).open(back, timeout=30).read()\n"
            "except urllib.error.HTTPError:\n"
            "    pass\n");
  }
  ASSERT_EQ(chmod(browser.toLocal8Bit().constData(), 0700), 0);
  QTcpServer free;
  ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
  const QString redirect = QString::number(free.serverPort());
  free.close();
  // No Dropbox answers there: the sign-in ends before any call to it.
  settings_.set("dropbox_app_key", "testkey");
  settings_.set("dropbox_api_url", "http://127.0.0.1:9");
  settings_.set("dropbox_auth_url", "http://127.0.0.1:9");
  settings_.set("dropbox_redirect_port", redirect.toStdString());
  settings_.set("dropbox_browser", browser.toStdString());
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());
  PlaybackMenu("Dropbox");
  ostrel::browse::DropboxPane *pane = viewer_->dropboxPane();
  ASSERT_TRUE(pane->accountsList()->isVisible());
  EXPECT_FALSE(pane->notConfiguredLabel()->isVisible());
  QTest::mouseClick(pane->linkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pane->messageLabel()->isVisible(); }, 30000)) << "no message under the lists";
  EXPECT_EQ(pane->accountsList()->topLevelItem(0)->childCount(), 0) << "an account was linked";
  ExpectReadsOnThePane(pane->messageLabel(), localized("sign-in refused"), QStringLiteral("sign-in-refused"));
}

}  // namespace
}  // namespace viewer_roads
