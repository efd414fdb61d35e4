#include "view/full_screen_keys.h"

#include <QShortcut>
#include <QWidget>

namespace ostrel::view {

namespace {
constexpr char kName[] = "leaveFullScreen";
}

void SetLeaveFullScreenKeys(QWidget *window, bool on, const std::function<void()> &leave) {
  if (window == nullptr) return;
  for (QShortcut *s : window->findChildren<QShortcut *>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly))
    delete s;
  if (!on || !leave) return;
  for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F11)}) {
    auto *s = new QShortcut(key, window);
    s->setObjectName(QString::fromLatin1(kName));
    s->setContext(Qt::WindowShortcut);
    // Queued: leaving full screen re-parents the window, which must not happen inside its own
    // key event.
    QObject::connect(s, &QShortcut::activated, window, leave, Qt::QueuedConnection);
  }
}

}  // namespace ostrel::view
