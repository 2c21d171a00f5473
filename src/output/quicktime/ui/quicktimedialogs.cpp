/*
 * Puts the QuickTime format's two desktop services on screen: a dialog offering the download page,
 * and an application-wide event filter that centres the next window shown. The format reaches both
 * through the shell object that InstallQuickTimeDialogs registers. Either answer in the dialog
 * first stores the check box, and Yes then passes the configured address to a replaceable opener.
 * The filter lives from Arm until a window has been shown or Disarm is called, with one file-level
 * pointer recording whether it is armed.
 */
#include "output/quicktime/ui/quicktimedialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "output/quicktime/quicktimeformat.h"
#include "stringtable.h"

namespace {

constexpr unsigned IDS_QT_CAPTION = 21080, IDS_QT_QUESTION = 21081, IDS_QT_EXPLANATION = 21082,
                   IDS_QT_DONT_ASK = 21083, IDS_YES = 21002, IDS_NO = 21003;

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

// The function-local static is built on first use, and returning it by reference lets
// SetPageOpener replace the opener that OnYes later calls.
QuickTimeMissingDialog::PageOpener& Opener() {
  static QuickTimeMissingDialog::PageOpener opener = [](const QUrl& url) {
    return QDesktopServices::openUrl(url);
  };
  return opener;
}

CenterDialogOverOwner* armed = nullptr;

class WidgetShell final : public QuickTimeShell {
 public:
  void ShowMissing(bool checkOnly) override {
    QuickTimeMissingDialog dialog(checkOnly, QApplication::activeWindow());
    dialog.exec();
  }
  void CenterNextDialogOver(QWidget* owner) override { CenterDialogOverOwner::Arm(owner); }
  void StopCentring() override { CenterDialogOverOwner::Disarm(); }
};

// Holds no state and lasts as long as the program, so the format can keep a plain pointer to it.
WidgetShell widgetShell;

}  // namespace

QuickTimeMissingDialog::QuickTimeMissingDialog(bool checkOnly, QWidget* parent) : BannerDialog(parent) {
  setObjectName(QStringLiteral("QuickTimeMissingDialog"));
  setWindowTitle(Text(IDS_QT_CAPTION));
  auto* layout = new QVBoxLayout(Content());
  layout->setContentsMargins(11, 11, 11, 11);
  auto* question = new QLabel(Text(IDS_QT_QUESTION), Content());
  question->setWordWrap(true);
  auto* explanation = new QLabel(Text(IDS_QT_EXPLANATION), Content());
  explanation->setWordWrap(true);
  dontAsk_ = new QCheckBox(Text(IDS_QT_DONT_ASK), Content());
  dontAsk_->setChecked(IsQuickTimeFailSilenced());
  dontAsk_->setVisible(!checkOnly);
  yes_ = new QPushButton(Text(IDS_YES), Content());
  no_ = new QPushButton(Text(IDS_NO), Content());
  yes_->setDefault(true);
  layout->addWidget(question);
  layout->addWidget(explanation);
  layout->addWidget(dontAsk_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(yes_);
  buttons->addWidget(no_);
  layout->addLayout(buttons);
  connect(yes_, &QPushButton::clicked, this, &QuickTimeMissingDialog::OnYes);
  connect(no_, &QPushButton::clicked, this, &QuickTimeMissingDialog::OnNo);
  setMinimumWidth(420);
}

void QuickTimeMissingDialog::SetPageOpener(PageOpener opener) {
  // An empty function restores the desktop opener, so OnYes never calls an empty std::function.
  Opener() = opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void QuickTimeMissingDialog::TakeCheckBox() {
  // isHidden tells only whether the box itself was hidden, whereas isVisible would also be false
  // while the dialog is not on screen. The test matters in check-only mode, where the hidden box
  // may still start out ticked.
  if (!dontAsk_->isHidden() && dontAsk_->isChecked()) SetQuickTimeFailSilenced();
}

void QuickTimeMissingDialog::OnYes() {
  TakeCheckBox();
  // The setting names a web page; nothing else is handed to the shell.
  const QUrl page(QString::fromStdString(QuickTimeDownloadPage()), QUrl::StrictMode);
  const QString scheme = page.scheme().toLower();
  // An address that fails these tests is skipped silently, and the dialog still closes as
  // accepted.
  if (page.isValid() && (scheme == "https" || scheme == "http") && !page.host().isEmpty()) Opener()(page);
  accept();
}

void QuickTimeMissingDialog::OnNo() {
  TakeCheckBox();
  reject();
}

// ---------------------------------------------------------------------------

void CenterDialogOverOwner::Arm(QWidget* owner) {
  // qApp is null before the application object exists, and then there is nothing to install the
  // filter on.
  if (armed || !qApp) return;
  if (!owner) owner = QApplication::activeWindow();
  if (!owner) return;
  // Takes the top-level window, since the owner passed in may be a child widget and the centring
  // needs the outer frame.
  armed = new CenterDialogOverOwner(owner->window());
  qApp->installEventFilter(armed);
}

void CenterDialogOverOwner::Disarm() {
  if (!armed) return;
  qApp->removeEventFilter(armed);
  // Deletion is deferred because eventFilter calls Disarm on the very object that is still
  // running.
  armed->deleteLater();
  armed = nullptr;
}

bool CenterDialogOverOwner::IsArmed() { return armed != nullptr; }

bool CenterDialogOverOwner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  auto* window = qobject_cast<QWidget*>(watched);
  // Child widgets also receive Show events, and the owner itself may be shown again; neither may
  // use up the single arming.
  if (!window || !window->isWindow() || window == owner_) return false;
  // The guarded pointer becomes null if the owner is destroyed first; the next window then ends
  // the arming without being moved.
  if (owner_) {
    // Centred over the owner's frame, at the size the window is shown with.
    const QRect over = owner_->frameGeometry();
    const QSize size = window->frameGeometry().size();
    // An owner at left 100 and 800 wide puts a 400 wide dialog at 100 + (800 - 400) / 2 = 300. A
    // dialog wider than its owner sticks out equally on both sides.
    window->move(over.left() + (over.width() - size.width()) / 2,
                 over.top() + (over.height() - size.height()) / 2);
  }
  Disarm();
  // Returning false lets the window still receive its own Show event.
  return false;
}

void InstallQuickTimeDialogs() { SetQuickTimeShell(&widgetShell); }
void UninstallQuickTimeDialogs() { SetQuickTimeShell(nullptr); }
