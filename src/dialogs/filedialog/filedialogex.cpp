/*
 * Runs Qt's file dialog and decides when an accepted name may close it. The constructor turns the
 * flags and the filter text into Qt settings and routes Qt's signals to the virtual event methods.
 * DoModal runs the event loop, showEvent sets size and place on the first show, and done is the
 * gate an accepted name passes: the lock check and OnFileNameOK can each keep the dialog open
 * there. The last placement and the help handler are shared by the dialogs of the process, without
 * locking.
 */
#include "dialogs/filedialog/filedialogex.h"

#include <QTreeView>

#include <QScrollBar>

#include <QHeaderView>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <cerrno>

#include "stringtable.h"

namespace {

constexpr unsigned IDS_FILE_IN_USE = 21005;

// A static inside a function is built on first use, so a handler can be installed even while other
// static objects are still being set up.
CFileDialogEx::HelpHandler& Handler() {
  static CFileDialogEx::HelpHandler handler;
  return handler;
}

// Whether a file dialog was shown already in this run, and where the last one
// was when it closed.
bool shownInThisRun = false;
// Stays an invalid rectangle until a visible dialog closes; showEvent tests for that before using
// it.
QRect lastPlacement;

// True when another open file holds a lock that conflicts with reading the file
// (or writing it, for `forWriting`): a record lock of another process or a
// whole-file lock of any other open file.
bool LockedElsewhere(const QString& path, bool forWriting) {
  const QByteArray name = QFile::encodeName(path);
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Read access is enough for `forWriting` too,
  // because the record lock below is only asked about, not taken.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file that can't be opened counts as not locked, so the name isn't held back here.
  if (fd < 0) return false;
  bool locked = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    struct flock probe {};
    // Start and length stay zero, which covers the file from its first byte to its end, however
    // long it is. F_GETLK overwrites the probe with a conflicting lock, or sets its type to
    // F_UNLCK when there is none.
    probe.l_type = forWriting ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = true;
    if (!locked) {
      // A whole-file lock can't be queried, so it is taken without waiting and given back at once.
      // Only EWOULDBLOCK means that somebody holds it; other errors, such as a file system without
      // such locks, count as not locked.
      if (::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
      else if (errno == EWOULDBLOCK)
        locked = true;
    }
  }
  ::close(fd);
  return locked;
}

}  // namespace

// For example "Movies (*.avi)|*.avi;*.mov|All|*.*|" splits into five parts, the last one empty.
// The loop takes the pairs at 0 and 2 and stops at 4, giving "Movies (*.avi *.mov)" and "All (*)".
QStringList CFileDialogEx::FilterList(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    if (name.endsWith(')')) {
      const qsizetype open = name.lastIndexOf('(');
      // A name that consists of the bracketed part alone is kept, as cutting it would leave
      // nothing.
      if (open > 0) name = name.left(open).trimmed();
    }
    if (name.isEmpty()) continue;
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      const QString p = pattern.trimmed();
      if (!p.isEmpty()) patterns << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
    }
    if (patterns.isEmpty()) continue;
    filters << name + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

CFileDialogEx::CFileDialogEx(bool openFileDialog, const QString& defaultExt, const QString& fileName,
                             unsigned flags, const QString& filter, int filterIndex, QWidget* parent)
    : QFileDialog(parent),
      flags_(flags),
      open_(openFileDialog),
      extensionOfType_(!defaultExt.isNull() && defaultExt.isEmpty()),
      fileName_(fileName) {
  // Comes before the lookups below: the child widgets found by name here and in StandardControl
  // belong to Qt's own dialog and not to a native one.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  setFileMode(openFileDialog && (flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  setOption(QFileDialog::DontConfirmOverwrite, !(flags & OFN_OVERWRITEPROMPT));
  setDefaultSuffix(defaultExt.startsWith('.') ? defaultExt.mid(1) : defaultExt);

  const QStringList filters = FilterList(filter);
  if (!filters.isEmpty()) {
    setNameFilters(filters);
    const int index = filterIndex < 1 ? 1 : filterIndex;
    // The index counts the entries FilterList kept. One past the end leaves the type Qt selected.
    if (index <= filters.size()) selectNameFilter(filters[index - 1]);
  }
  if (!fileName.isEmpty()) {
    const QFileInfo info(fileName);
    // A bare name leaves the starting folder alone; a relative name with a folder is resolved
    // against the working directory.
    if (info.isAbsolute() || fileName.contains('/')) setDirectory(info.absolutePath());
    selectFile(info.fileName());
  }

  if (flags & OFN_SHOWHELP) {
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      help_ = buttons->addButton(QDialogButtonBox::Help);
      connect(help_, &QPushButton::clicked, this, &CFileDialogEx::OnHelp);
    }
  }

  // Must follow selectNameFilter, because it reads the type now chosen. In the handler below it
  // also runs first, so OnTypeChange already finds the new suffix in place.
  if (extensionOfType_) UseExtensionOfType();
  connect(this, &QFileDialog::filterSelected, this, [this] {
    if (extensionOfType_) UseExtensionOfType();
    OnTypeChange();
  });
  // Every change of the folder shown, whether entered, typed or set.
  if (auto* model = findChild<QFileSystemModel*>())
    connect(model, &QFileSystemModel::rootPathChanged, this, [this] { OnFolderChange(); });
  if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel())
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnFileNameChange(); });
  connect(this, &QFileDialog::currentChanged, this, [this] { OnLBSelChangedNotify(); });
}

int CFileDialogEx::DoModal() {
  // The focus goes back where it was, if that control still exists.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  if (focus) focus->setFocus();
  return result;
}

QString CFileDialogEx::GetPathName() const {
  // With nothing typed, selectedFiles can return the folder shown instead of a file, so the edit
  // field is tested first.
  if (isVisible()) {
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit && !edit->text().isEmpty()) {
      const QStringList files = selectedFiles();
      if (!files.isEmpty()) return files.front();
    }
  }
  return fileName_;
}

// "Pictures (*.jpg *.png)" gives "jpg", and "Archives (*.tar.gz)" gives "tar.gz". "All (*)" has no
// usable pattern, so the suffix is cleared and the one from the previous type doesn't linger.
void CFileDialogEx::UseExtensionOfType() {
  // The first pattern of the chosen type that names one extension ("*.jpg").
  QString suffix;
  const QStringList filters = nameFilters();
  const int index = GetFilterIndex();
  // GetFilterIndex answers 1 even when no type is selected, so the index is checked against the
  // list.
  if (index >= 1 && index <= filters.size()) {
    const QString& text = filters[index - 1];
    const qsizetype open = text.lastIndexOf('(');
    const QStringList patterns =
        open >= 0 && text.endsWith(')') ? text.mid(open + 1).chopped(1).split(' ', Qt::SkipEmptyParts) : QStringList();
    for (const QString& pattern : patterns) {
      const QString ext = pattern.mid(2);
      if (pattern.startsWith(QLatin1String("*.")) && !ext.isEmpty() && !ext.contains(QRegularExpression("[*?\\[]"))) {
        suffix = ext;
        break;
      }
    }
  }
  setDefaultSuffix(suffix);
}

int CFileDialogEx::GetFilterIndex() const {
  auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  return types && types->currentIndex() >= 0 ? types->currentIndex() + 1 : 1;
}

// The texts are the object names Qt gives the widgets of its own dialog. A name that isn't found
// gives null, so callers must check the result.
QWidget* CFileDialogEx::StandardControl(int id) const {
  auto named = [this](const char* name) { return findChild<QWidget*>(QLatin1String(name)); };
  auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  // Buttons are found by role because the accepting button differs between opening and saving.
  auto byRole = [buttons](QDialogButtonBox::ButtonRole role) -> QWidget* {
    if (!buttons) return nullptr;
    for (QAbstractButton* b : buttons->buttons())
      if (buttons->buttonRole(b) == role) return b;
    return nullptr;
  };
  switch (id) {
    case kOkButton: return byRole(QDialogButtonBox::AcceptRole);
    case kCancelButton: return byRole(QDialogButtonBox::RejectRole);
    case kHelpButton: return help_;
    case kFileTypeLabel: return named("fileTypeLabel");
    case kFileNameLabel: return named("fileNameLabel");
    case kLookInLabel: return named("lookInLabel");
    case kFileTypeList: return named("fileTypeCombo");
    case kLookInList: return named("lookInCombo");
    // Both ids lead to the same widget, since the name field here is a plain line edit.
    case kFileNameCombo:
    case kFileNameEdit: return named("fileNameEdit");
    default: return nullptr;
  }
}

// The five texts Qt manages go through setLabelText, so that Qt keeps them when it refreshes its
// own labels. The other controls are set directly; the two combo boxes match none of the casts and
// stay as they are, as does an unknown id.
void CFileDialogEx::SetControlText(int id, const QString& text) {
  switch (id) {
    case kOkButton: setLabelText(QFileDialog::Accept, text); return;
    case kCancelButton: setLabelText(QFileDialog::Reject, text); return;
    case kFileTypeLabel: setLabelText(QFileDialog::FileType, text); return;
    case kFileNameLabel: setLabelText(QFileDialog::FileName, text); return;
    case kLookInLabel: setLabelText(QFileDialog::LookIn, text); return;
    default: break;
  }
  QWidget* control = StandardControl(id);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(text);
  else if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
}

// The handler is looked up at each click, so a new one also serves dialogs already open. An empty
// function turns help off.
void CFileDialogEx::SetHelpHandler(HelpHandler handler) { Handler() = std::move(handler); }

void CFileDialogEx::ResetPlacementForTesting() {
  shownInThisRun = false;
  lastPlacement = QRect();
}

void CFileDialogEx::OnHelp() {
  if (Handler()) Handler()(kHelpCommand);
}

// Returning without calling the base method is what keeps the dialog open. Cancelling skips the
// checks and leaves fileName_ alone.
void CFileDialogEx::done(int result) {
  if (result == QDialog::Accepted) {
    const QStringList files = selectedFiles();
    const QString chosen = files.isEmpty() ? QString() : files.front();
    if (chosen.isEmpty()) return;
    // Only an existing file is probed: for a read conflict when opening, for a write conflict when
    // saving.
    if (QFileInfo(chosen).isFile() && LockedElsewhere(chosen, !open_)) {
      const unsigned answer = OnShareViolation(chosen);
      if (answer == OFN_SHAREWARN)
        QMessageBox::warning(this, windowTitle(),
                             QString::fromStdString(FormatResString(IDS_FILE_IN_USE, chosen.toUtf8().constData())));
      if (answer != OFN_SHAREFALLTHROUGH) return;
    }
    // fileName_ is not yet changed here, but the dialog is still visible, so an override that
    // calls GetPathName gets the new name from the edit field.
    if (OnFileNameOK()) return;
    fileName_ = chosen;
  }
  // Must precede the base call, which hides the window. A cancelled dialog leaves its place to the
  // next one too.
  if (isVisible()) lastPlacement = geometry();
  QFileDialog::done(result);
}

void CFileDialogEx::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window returns,
  // and must not place the dialog again.
  if (initDone_ || event->spontaneous()) return;
  initDone_ = true;
  if (shownInThisRun && lastPlacement.isValid()) setGeometry(lastPlacement);
  else WidenForDetails();
  // The flag is set only afterwards because the default OnInitDone reads it to recognise the first
  // dialog of the run. The widening above comes earlier so that the final width is what gets
  // centred.
  OnInitDone();
  shownInThisRun = true;
}

void CFileDialogEx::WidenForDetails() {
  // Wide enough that the detail view shows every column (name, size, type, date)
  // without scrolling, within the screen.
  auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!tree || !tree->header()) return;
  QHeaderView* header = tree->header();
  int columns = 0;
  for (int i = 0; i < header->count(); ++i)
    if (!header->isSectionHidden(i)) columns += header->sectionSize(i);
  // With columns of 500 pixels, a scroll bar of 15, a frame of 1 and a viewport of 400, 500 + 15 +
  // 2 - 400 leaves 117 to add.
  const int missing = columns + tree->verticalScrollBar()->sizeHint().width() + 2 * tree->frameWidth() -
                      tree->viewport()->width();
  if (missing <= 0) return;
  int wanted = width() + missing;
  if (QScreen* s = screen()) wanted = std::min(wanted, s->availableGeometry().width() * 9 / 10);
  // The screen limit can be smaller than the present width; the dialog is never narrowed for it.
  if (wanted > width()) resize(wanted, height());
}

void CFileDialogEx::CentreOnParent() {
  QRect around;
  if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isVisible())
    around = owner->frameGeometry();
  else if (QScreen* s = screen())
    around = s->availableGeometry();
  if (!around.isValid()) return;
  // move positions a window by its outer frame, so the frame with its title bar is centred, not
  // the client area.
  QRect frame = frameGeometry();
  frame.moveCenter(around.center());
  move(frame.topLeft());
}

unsigned CFileDialogEx::OnShareViolation(const QString&) { return OFN_SHAREWARN; }
bool CFileDialogEx::OnFileNameOK() { return false; }
void CFileDialogEx::OnLBSelChangedNotify() {}
void CFileDialogEx::OnInitDone() {
  if (!shownInThisRun) CentreOnParent();
}
void CFileDialogEx::OnFileNameChange() {}
void CFileDialogEx::OnFolderChange() {}
void CFileDialogEx::OnTypeChange() {}
