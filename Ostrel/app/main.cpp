// Ostrel viewer entry point.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include "app/engine_starter.h"
#include "config.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostrel"));
  SetCurrentSettings(Settings::Load());

  EngineStarter engine;
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Ostrel"));
  auto *status = new QLabel(&window);
  status->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(status);
  window.resize(640, 360);

  if (engine.start()) {
    status->setText(QStringLiteral("Engine running: requests on 127.0.0.1:%1, replies to 127.0.0.1:%2")
                        .arg(engine.enginePort())
                        .arg(engine.viewerPort()));
  } else {
    status->setText(engine.error());
    QMessageBox::critical(&window, QStringLiteral("Ostrel"), engine.error());
  }
  window.show();
  int rc = app.exec();
  engine.stop();
  return rc;
}
