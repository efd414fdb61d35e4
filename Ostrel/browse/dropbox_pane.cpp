#include "dropbox_pane.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/palette.h"
#include "ui/strings.h"
#include "browse/confirm_box.h"
#include "browse/dropbox_browser.h"
#include "browse/dropbox_client.h"
#include "browse/playback_delete.h"
#include "browse/small_cells.h"
#include "pictures/image_button.h"

namespace ostrel::browse {

using ostrel::ui::localized;

namespace {

constexpr int kButtonColumn = 1;
// Set on the "camera list" row while its listing has failed: a click on it lists the cameras again.
constexpr int kListAgainRole = Qt::UserRole + 1;

// A row's button: its picture only, at the picture's size.
QAbstractButton *RowButton(const char *image, QWidget *parent) {
  auto *b = new ostrel::pictures::ImageButton(parent);
  b->setImages(image, {});
  b->setFixedSize(b->sizeHint());
  return b;
}

// Rows of both lists: white text in the lists' font.
QTreeWidgetItem *Styled(QTreeWidgetItem *item) {
  item->setForeground(0, QBrush(RecordingRowTextColor()));
  item->setFont(0, RecordingRowFont());
  return item;
}

// A text of the pane's own, under or instead of its lists: it stands on the main window's light
// pane ground, so it takes the dark ink drawn there.
void OnPaneGround(QLabel *label) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(ostrel::ui::kPaneText));
  label->setPalette(pal);
}

QTreeWidget *MakeTree(QWidget *parent) {
  auto *t = new QTreeWidget(parent);
  t->setColumnCount(2);
  t->setHeaderHidden(true);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setExpandsOnDoubleClick(false);
  t->header()->setStretchLastSection(false);
  t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  t->header()->setSectionResizeMode(kButtonColumn, QHeaderView::Fixed);
  t->header()->resizeSection(kButtonColumn, 30);
  InstallListBackground(t);
  return t;
}

}  // namespace

DropboxPane::DropboxPane(DropboxClient *client, DropboxBrowser *browser, QWidget *parent)
    : QWidget(parent),
      client_(client),
      browser_(browser),
      not_configured_(new QLabel(this)),
      message_(new QLabel(this)),
      pages_(new QStackedWidget(this)),
      accounts_(MakeTree(this)),
      cameras_(MakeTree(this)),
      back_button_(RowButton("ostrel_backButton.png", this)),
      code_row_(new QWidget(this)),
      code_field_(new QLineEdit(code_row_)),
      code_submit_(new QPushButton(localized("ok"), code_row_)) {
  OnPaneGround(not_configured_);
  OnPaneGround(message_);
  not_configured_->setTextFormat(Qt::PlainText);
  not_configured_->setWordWrap(true);
  not_configured_->setText(localized("Dropbox is not configured"));
  message_->setTextFormat(Qt::PlainText);  // texts may carry what a server answered
  message_->setWordWrap(true);
  message_->hide();

  auto *codeLayout = new QHBoxLayout(code_row_);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  code_field_->setPlaceholderText(localized("paste the code from Dropbox"));
  codeLayout->addWidget(code_field_);
  codeLayout->addWidget(code_submit_);
  code_row_->hide();

  auto *recordingsPage = new QWidget(this);
  auto *recLayout = new QVBoxLayout(recordingsPage);
  recLayout->setContentsMargins(0, 0, 0, 0);
  recLayout->addWidget(back_button_, 0, Qt::AlignRight);
  recLayout->addWidget(cameras_);
  pages_->addWidget(accounts_);
  pages_->addWidget(recordingsPage);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(not_configured_);
  layout->addWidget(pages_);
  layout->addWidget(code_row_);
  layout->addWidget(message_);

  connect(code_submit_, &QPushButton::clicked, this, &DropboxPane::submitCode);
  connect(code_field_, &QLineEdit::returnPressed, this, &DropboxPane::submitCode);
  connect(back_button_, &QAbstractButton::clicked, this, &DropboxPane::showAccounts);
  connect(accounts_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int) {
    if (item && item->parent()) showRecordings();
  });
  connect(accounts_, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem *item, int) {
    if (item && !item->parent()) item->setExpanded(!item->isExpanded());
  });
  cameras_->installEventFilter(this);
  connect(cameras_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *item, QTreeWidgetItem *) { selectRecordingRow(item); });
  connect(cameras_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem *item, int) { doubleClickedOnItem(item); });
  connect(cameras_, &QTreeWidget::itemExpanded, this, &DropboxPane::expandedRecordingRow);

  connect(browser_, &DropboxBrowser::accountsChanged, this, &DropboxPane::rebuildAccounts);
  connect(browser_, &DropboxBrowser::levelLoaded, this, &DropboxPane::onLevelLoaded);
  connect(browser_, &DropboxBrowser::message, this, [this](const QString &key) { showMessage(localized(key.toStdString())); });
  connect(browser_, &DropboxBrowser::refused, this, &DropboxPane::showRefusal);
  connect(browser_, &DropboxBrowser::failed, this, &DropboxPane::showFailure);
  connect(browser_, &DropboxBrowser::accountLoaded, this, &DropboxPane::hideFailure);
  connect(client_, &DropboxClient::linked, this, [this] {
    code_row_->hide();
    if (!failure_shown_) message_->hide();
  });

  rebuildAccounts();
}

bool DropboxPane::eventFilter(QObject *watched, QEvent *event) {
  if (watched == cameras_ && event->type() == QEvent::KeyPress) {
    not_reload_ = true;
    return true;  // no keyboard navigation in the tree
  }
  return QWidget::eventFilter(watched, event);
}

bool DropboxPane::showingRecordings() const { return pages_->currentIndex() == 1; }

void DropboxPane::showMessage(const QString &text) {
  failure_shown_ = false;
  message_->setText(text);
  message_->show();
}

void DropboxPane::showRefusal(int level, int status) {
  const QString text = level == 0 ? localized("dropbox account refused") : localized("dropbox listing refused");
  showMessage(FillPlaceholder(text, QString::number(status)));
  failure_shown_ = true;
  // The link is gone: the accounts list holds the link button the text asks for.
  showAccounts();
}

void DropboxPane::showFailure(int level, int status, const QString &why) {
  const QString text = level == 0 ? localized("dropbox account failed") : localized("dropbox listing failed");
  const QString reason = status != 0 ? FillPlaceholder(localized("dropbox HTTP status"), QString::number(status)) : why;
  showMessage(FillPlaceholder(text, reason));
  failure_shown_ = true;
  QTreeWidgetItem *row = level > 0 ? listedRow(level) : nullptr;
  if (!row) return;
  // The row stands again as before it was chosen: closed, so that its arrow opens it, and not the
  // current row, so that a click on its name chooses it; either lists it again. Left open and
  // chosen, neither click would ask anything.
  const QSignalBlocker block(cameras_);
  row->setExpanded(false);
  if (level == 1) row->setData(0, kListAgainRole, true);
  if (cameras_->currentItem() == row) cameras_->setCurrentItem(nullptr);
}

void DropboxPane::hideFailure() {
  if (!failure_shown_) return;
  failure_shown_ = false;
  message_->hide();
}

void DropboxPane::loadDropBoxAccounts() {
  const bool configured = client_->configured();
  not_configured_->setVisible(!configured);
  pages_->setVisible(configured);
  if (!configured) {
    code_row_->hide();
    return;
  }
  browser_->loadDropBoxAccounts();
  showAccounts();
}

void DropboxPane::rebuildAccounts() {
  const bool configured = client_->configured();
  not_configured_->setVisible(!configured);
  pages_->setVisible(configured);
  accounts_->clear();
  unlink_button_ = nullptr;
  auto *root = Styled(new QTreeWidgetItem(accounts_, {localized("accounts")}));
  link_button_ = RowButton("ostrel_addButton.png", accounts_);
  accounts_->setItemWidget(root, kButtonColumn, link_button_);
  connect(link_button_, &QAbstractButton::clicked, this, &DropboxPane::onLinkClicked);
  // One account at a time.
  const auto &accounts = browser_->accounts();
  if (!accounts.isEmpty()) {
    auto *row = Styled(new QTreeWidgetItem(root, {accounts.first()}));
    row->setData(0, Qt::UserRole, accounts.firstKey());
    unlink_button_ = RowButton("dropbox_logout.png", accounts_);
    accounts_->setItemWidget(row, kButtonColumn, unlink_button_);
    connect(unlink_button_, &QAbstractButton::clicked, this, &DropboxPane::onUnlinkClicked);
  }
  accounts_->expandAll();
  accounts_->clearSelection();
}

void DropboxPane::onLinkClicked() {
  if (!client_->configured()) {
    showMessage(localized("Dropbox is not configured"));
    return;
  }
  if (client_->isLinked()) {
    // At most one account. One whose information never came is asked for again; the text about
    // that stays until it comes.
    browser_->linkButtonClicked();
    return;
  }
  // A refusal stays until the new link has loaded something: it says what the user is doing.
  if (!failure_shown_) message_->hide();
  browser_->linkButtonClicked();
  // Without a return port the sign-in page shows the code, and the user pastes it here.
  code_field_->clear();
  code_row_->setVisible(!client_->redirectListening());
}

void DropboxPane::submitCode() {
  const QString code = code_field_->text().trimmed();
  if (code.isEmpty()) return;
  code_field_->clear();
  code_row_->hide();
  client_->submitCode(code);
}

void DropboxPane::onUnlinkClicked() {
  if (confirm_ || browser_->accounts().isEmpty()) return;
  const QString name = browser_->accounts().first();
  // Plain text: the display name comes from the server.
  QMessageBox *box = OkCancelQuestion(
      window(), localized("accounts"), FillPlaceholder(localized("are you sure to delete the account '%@' ?"), name));
  confirm_ = box;
  connect(box, &QMessageBox::finished, this, [this, box](int) {
    if (box->clickedButton() == box->button(QMessageBox::Ok)) browser_->unlinkAccount();
    accounts_->clearSelection();
  });
  box->open();
}

void DropboxPane::showRecordings() {
  pages_->setCurrentIndex(1);
  cameras_->clear();
  auto *root = Styled(new QTreeWidgetItem(cameras_, {localized("camera list")}));
  root->setData(0, Qt::UserRole, 0);
  browser_->showCameras();
}

void DropboxPane::showAccounts() {
  pages_->setCurrentIndex(0);
  accounts_->clearSelection();
}

QTreeWidgetItem *DropboxPane::findChild(QTreeWidgetItem *parent, const QString &text) const {
  if (!parent) return nullptr;
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

QTreeWidgetItem *DropboxPane::listedRow(int level) const {
  QTreeWidgetItem *row = cameras_->topLevelItem(0);
  if (level >= 2) row = findChild(row, browser_->currentCamera());
  if (level == 3) row = findChild(row, browser_->currentDay());
  return row;
}

void DropboxPane::onLevelLoaded(int level) {
  hideFailure();
  QTreeWidgetItem *parent = listedRow(level);
  if (!parent) return;
  const QStringList &labels = level == 1 ? browser_->cameras() : (level == 2 ? browser_->days() : browser_->times());
  const QSignalBlocker block(cameras_);  // rebuilding rows is no selection by the user
  qDeleteAll(parent->takeChildren());
  for (const QString &label : labels) {
    auto *item = Styled(new QTreeWidgetItem(parent, {label}));
    item->setData(0, Qt::UserRole, level);
    // Cameras and days can be opened; they list their rows once selected or opened.
    if (level < 3) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // Only the listed row opens: a camera row opened before its days came would show its arrow open
  // over nothing, and a click on that arrow would close it instead of listing its days.
  parent->setExpanded(true);
}

void DropboxPane::selectRecordingRow(QTreeWidgetItem *item) {
  if (!item) return;
  const int level = item->data(0, Qt::UserRole).toInt();
  if (level == 0 && item->data(0, kListAgainRole).toBool()) {
    item->setData(0, kListAgainRole, QVariant());
    browser_->showCameras();
  } else if (level == 1) {
    if (not_reload_) {
      not_reload_ = false;
      return;
    }
    browser_->selectCamera(item->text(0));
  } else if (level == 2 && item->parent() && item->parent()->text(0) == browser_->currentCamera()) {
    browser_->selectDay(item->text(0));
  }
}

void DropboxPane::expandedRecordingRow(QTreeWidgetItem *item) {
  // Opened by its arrow, a row not yet listed is chosen as a click on its name would, and the
  // selection lists it. A row already being listed is the current one, so choosing it again
  // starts nothing; a row already listed keeps its rows and the selection.
  const int level = item->data(0, Qt::UserRole).toInt();
  if ((level == 1 || level == 2) && item->childCount() == 0) cameras_->setCurrentItem(item);
}

void DropboxPane::doubleClickedOnItem(QTreeWidgetItem *item) {
  if (!item) return;
  const int level = item->data(0, Qt::UserRole).toInt();
  if (level == 0) {
    item->setExpanded(!item->isExpanded());
  } else if (level == 3 && item->parent() && item->parent()->text(0) == browser_->currentDay() &&
             item->parent()->parent() && item->parent()->parent()->text(0) == browser_->currentCamera()) {
    browser_->playRecording(item->text(0));
  }
}

}  // namespace ostrel::browse
