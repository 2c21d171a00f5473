#include "view/shell/openurldialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStringListModel>
#include <QUrl>
#include <QVBoxLayout>

#include "view/shell/appicon.h"
#include "app/base/regkey.h"
#include "view/shell/droppednames.h"
#include "stringids.h"
#include "stringtable.h"

namespace {

// Texts of this dialog in the string table.
constexpr unsigned kIdsOk = 21000;
constexpr unsigned kIdsCancel = 21001;
constexpr unsigned kIdsBrowse = 21004;
constexpr unsigned kIdsCaption = 21020;
constexpr unsigned kIdsPrompt = 21021;

// Folder listings offered for completion stop here; a huge folder gives its first ones.
constexpr int kMaxFolderCandidates = 500;
// The framework's recent-file list in the application key.
constexpr const char* kRecentFileSection = "Recent File List";
constexpr int kRecentFileCount = 10;

QString Res(unsigned id) { return QString::fromStdString(LoadResString(id)); }

std::string HistoryKeyPath() { return LoadResString(IDS_APP_KEY_PATH) + "\\" + kHistoryKeyName; }

bool StartsWithAnyNoCase(const QString& text, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (text.startsWith(QLatin1String(p), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

QStringList ReadUrlHistory() {
  QStringList history;
  RegKey key(registry::HKEY_CURRENT_USER, HistoryKeyPath().c_str(), false);
  if (key.IsNull()) return history;
  for (char letter = 'A'; letter < 'A' + kHistorySize; ++letter) {
    std::string value;
    const char name[2] = {letter, '\0'};
    if (!key.GetString(name, value)) break;
    history << QString::fromStdString(value);
  }
  return history;
}

QStringList ReadRecentFileNames() {
  QStringList recent;
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  if (app.IsNull()) return recent;
  RegKey list(app, kRecentFileSection, false);
  if (list.IsNull()) return recent;
  for (int i = 1; i <= kRecentFileCount; ++i) {
    std::string value;
    if (list.GetString(("File" + std::to_string(i)).c_str(), value) && !value.empty())
      recent << QString::fromStdString(value);
  }
  return recent;
}

QStringList AddressCandidates(const QString& text, const QStringList& known) {
  QStringList candidates = known;

  // A local path, typed plainly or as a "file://" address: offer its folder's entries.
  QString prefix;
  QString path = text;
  if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
    prefix = path.left(7);
    path = path.mid(7);
  }
  int slash = path.lastIndexOf(QLatin1Char('/'));
  if (!path.startsWith(QLatin1Char('/')) || slash < 0) return candidates;
  QString folder = path.left(slash + 1);
  QString start = path.mid(slash + 1);
  // Only the matching names are read and sorted, however big the folder.
  QString pattern = start;
  pattern.replace(QLatin1Char('['), QLatin1String("[[]"))
      .replace(QLatin1Char('*'), QLatin1String("[*]"))
      .replace(QLatin1Char('?'), QLatin1String("[?]"));
  QDir dir(folder, pattern + QLatin1Char('*'));
  QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot;
  if (start.startsWith(QLatin1Char('.'))) filters |= QDir::Hidden;
  const QFileInfoList entries = dir.entryInfoList(filters, QDir::Name | QDir::DirsFirst | QDir::IgnoreCase);
  int offered = 0;
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().startsWith(start, Qt::CaseInsensitive)) continue;
    if (++offered > kMaxFolderCandidates) break;
    QString name = prefix + folder + entry.fileName();
    if (entry.isDir()) name += QLatin1Char('/');
    candidates << name;
  }
  return candidates;
}

OpenUrlDialog::OpenUrlDialog(QWidget* parent, PromptFileName prompt)
    : QDialog(parent), prompt_(std::move(prompt)) {
  setWindowTitle(Res(kIdsCaption));
  setWindowIcon(ReelwrightIcon());

  auto* label = new QLabel(Res(kIdsPrompt), this);
  box_ = new QComboBox(this);
  box_->setEditable(true);
  box_->setInsertPolicy(QComboBox::NoInsert);
  box_->setMinimumContentsLength(48);
  box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  label->setBuddy(box_);

  ok_ = new QPushButton(Res(kIdsOk), this);
  ok_->setDefault(true);
  ok_->setEnabled(false);
  auto* cancel = new QPushButton(Res(kIdsCancel), this);
  browse_ = new QPushButton(Res(kIdsBrowse), this);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  buttons->addWidget(browse_);
  buttons->addStretch();
  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0);
  grid->addWidget(box_, 1, 0);
  grid->setRowStretch(2, 1);
  grid->addLayout(buttons, 0, 1, 3, 1);

  LoadHistory();
  known_ = history_;
  for (const QString& recent : ReadRecentFileNames())
    if (!known_.contains(recent)) known_ << recent;

  // Completion from the history, the recent files and the file system.
  completions_ = new QStringListModel(this);
  completer_ = new QCompleter(completions_, this);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  box_->setCompleter(completer_);
  RefreshCompletions(QString());

  // Drops anywhere on the dialog, also over the address box, come to the dialog.
  box_->setAcceptDrops(false);
  box_->lineEdit()->setAcceptDrops(false);
  setAcceptDrops(true);

  connect(box_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    RefreshCompletions(text);
    UpdateOkFromText();
  });
  connect(box_, &QComboBox::activated, this, [this](int index) { ok_->setEnabled(index >= 0); });
  connect(ok_, &QPushButton::clicked, this, &OpenUrlDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &OpenUrlDialog::reject);
  connect(browse_, &QPushButton::clicked, this, &OpenUrlDialog::OnBrowse);
}

OpenUrlDialog::~OpenUrlDialog() = default;

void OpenUrlDialog::LoadHistory() {
  history_ = ReadUrlHistory();
  box_->addItems(history_);
  // The list holds the history; the box itself starts empty.
  box_->setCurrentIndex(-1);
  box_->clearEditText();
}

void OpenUrlDialog::RefreshCompletions(const QString& text) {
  QStringList candidates = AddressCandidates(text, known_);
  if (candidates != completions_->stringList()) completions_->setStringList(candidates);
}

void OpenUrlDialog::UpdateOkFromText() { ok_->setEnabled(!box_->currentText().trimmed().isEmpty()); }

bool OpenUrlDialog::event(QEvent* e) {
  bool handled = QDialog::event(e);
  // Becoming active (other than by a click) with an empty box picks up an address
  // the user has just copied.
  if (e->type() == QEvent::WindowActivate && QApplication::mouseButtons() == Qt::NoButton)
    TakeClipboardAddress();
  return handled;
}

void OpenUrlDialog::TakeClipboardAddress() {
  if (!box_->currentText().isEmpty()) return;
  QClipboard* clipboard = QApplication::clipboard();
  const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
  if (!mime || !mime->hasText()) return;
  QString text = mime->text();
  if (!StartsWithAnyNoCase(text, {"http:/", "https:/", "ftp:/"})) return;
  box_->setEditText(text);
  ok_->setEnabled(true);
}

bool OpenUrlDialog::PromptSceneFile(QWidget* parent, std::string& name) {
  // The scene filter of the document template: "VRML Files (...)" and its extensions.
  QStringList fields = Res(IDS_DOC_TEMPLATE).split(QLatin1Char('\n'));
  QStringList filters;
  if (fields.size() > 4) {
    QString title = fields[3];
    int paren = title.indexOf(QLatin1String(" ("));
    if (paren >= 0) title.truncate(paren);
    QString patterns = QLatin1Char('*') + fields[4];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << QStringLiteral("%1 (%2)").arg(title, patterns);
  }
  QString all = Res(IDS_ALL_FILES_FILTER);
  int paren = all.indexOf(QLatin1String(" ("));
  if (paren >= 0) all.truncate(paren);
  filters << all + QStringLiteral(" (*)");

  QFileDialog dialog(parent, Res(IDS_OPEN_TITLE));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  if (!name.empty()) {
    QFileInfo start(QString::fromStdString(name));
    if (start.isAbsolute() && start.dir().exists()) dialog.setDirectory(start.dir());
    dialog.selectFile(start.fileName());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  name = dialog.selectedFiles().first().toStdString();
  return true;
}

void OpenUrlDialog::OnBrowse() {
  QString start = box_->currentText();
  while (!start.isEmpty() && start.front().isSpace()) start.remove(0, 1);
  // An address is no file name to start from.
  if (StartsWithAnyNoCase(start, {"http:", "https:", "ftp:"})) start.clear();
  std::string name = start.toStdString();
  bool chosen = prompt_ ? prompt_(this, name) : PromptSceneFile(this, name);
  if (!chosen) return;
  box_->setEditText(QString::fromStdString(name));
  UpdateOkFromText();
}

void OpenUrlDialog::accept() {
  address_ = box_->currentText().trimmed().toStdString();

  // The address becomes "A"; the listed entries follow in order without it.
  RegKey key(registry::HKEY_CURRENT_USER, HistoryKeyPath().c_str(), true);
  if (!key.IsNull()) {
    char letter = 'A';
    const char last = 'A' + kHistorySize - 1;
    auto write = [&](const std::string& value) {
      const char name[2] = {letter, '\0'};
      if (key.SetString(name, value)) ++letter;
    };
    if (!address_.empty()) write(address_);
    for (int i = 0; i < box_->count() && letter <= last; ++i) {
      std::string item = box_->itemText(i).toStdString();
      if (item != address_) write(item);
    }
    key.Close();
  }
  QDialog::accept();
}

bool OpenUrlDialog::CanTake(const QMimeData& mime) {
  // An address, or a file list whose first file is (or points at) a scene.
  if (mime.hasFormat(QString::fromLatin1(kUrlMimeFormat))) return true;
  if (!mime.hasUrls()) return false;
  auto names = ExtractDroppedNames(mime);
  return !names.empty() && IsSceneName(names.front());
}

void OpenUrlDialog::dragEnterEvent(QDragEnterEvent* e) {
  if (CanTake(*e->mimeData())) {
    e->setDropAction(Qt::LinkAction);
    e->accept();
  } else {
    e->ignore();
  }
}

void OpenUrlDialog::dragMoveEvent(QDragMoveEvent* e) {
  if (CanTake(*e->mimeData())) {
    e->setDropAction(Qt::LinkAction);
    e->accept();
  } else {
    e->ignore();
  }
}

bool OpenUrlDialog::TakeDrop(const QMimeData& mime) {
  std::string name;
  if (mime.hasFormat(QString::fromLatin1(kUrlMimeFormat))) {
    QByteArray bytes = mime.data(QString::fromLatin1(kUrlMimeFormat));
    int zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    name = QString::fromUtf8(bytes).trimmed().toStdString();
  } else if (mime.hasUrls()) {
    auto names = ExtractDroppedNames(mime);
    if (names.empty() || !IsSceneName(names.front())) return false;
    name = names.front();
  }
  if (name.empty()) return false;
  box_->setEditText(QString::fromStdString(name));
  ok_->setEnabled(true);
  return true;
}

void OpenUrlDialog::dropEvent(QDropEvent* e) {
  if (TakeDrop(*e->mimeData())) {
    e->setDropAction(Qt::LinkAction);
    e->accept();
  } else {
    e->ignore();
  }
}

std::optional<std::string> RunOpenUrlDialog(QWidget* parent, OpenUrlDialog::PromptFileName prompt) {
  OpenUrlDialog dialog(parent, std::move(prompt));
  if (dialog.exec() != QDialog::Accepted || dialog.Address().empty()) return std::nullopt;
  return dialog.Address();
}
