#include "output/moviesavedialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "app/base/regkey.h"
#include "output/movieformat.h"
#include "output/realmedia/realmediaformat.h"
#include "stringtable.h"

namespace {

constexpr unsigned IDS_APP_KEY = 129;
constexpr unsigned IDS_OPEN_WHEN_FINISHED = 21100;
constexpr unsigned IDS_PROPERTIES = 21101;
constexpr unsigned IDS_MOVIE_INFORMATION = 21120;
constexpr unsigned IDS_TITLE = 21121;
constexpr unsigned IDS_AUTHOR = 21122;
constexpr unsigned IDS_COPYRIGHT = 21123;
constexpr unsigned IDS_DESCRIPTION = 21124;
constexpr unsigned IDS_OK = 21000;
constexpr unsigned IDS_CANCEL = 21001;
constexpr const char* kSizeValue = "MoviesPropsDlg";

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

}  // namespace

// ---------------------------------------------------------------------------

MovieInfoDialog::MovieInfoDialog(MovieInfo& info, QWidget* parent) : QDialog(parent), info_(info) {
  setWindowTitle(Text(IDS_MOVIE_INFORMATION));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  title_ = new QLineEdit(QString::fromStdString(info.Title), this);
  author_ = new QLineEdit(QString::fromStdString(info.Author), this);
  copyright_ = new QLineEdit(QString::fromStdString(info.Copyright), this);
  description_ = new QPlainTextEdit(QString::fromStdString(info.Description), this);
  form->addRow(Text(IDS_TITLE), title_);
  form->addRow(Text(IDS_AUTHOR), author_);
  form->addRow(Text(IDS_COPYRIGHT), copyright_);
  form->addRow(Text(IDS_DESCRIPTION), description_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(Text(IDS_OK), QDialogButtonBox::AcceptRole);
  buttons->addButton(Text(IDS_CANCEL), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The laid-out size is the smallest; a remembered size may only enlarge it.
  adjustSize();
  const QSize initial = size();
  setMinimumSize(initial);
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY, false);
  std::string saved;
  long w = 0, h = 0;
  if (!app.IsNull() && app.GetString(kSizeValue, saved) && std::sscanf(saved.c_str(), "%ld,%ld", &w, &h) == 2)
    resize(std::max<int>(initial.width(), static_cast<int>(std::min(w, 10000L))),
           std::max<int>(initial.height(), static_cast<int>(std::min(h, 10000L))));
}

void MovieInfoDialog::done(int result) {
  if (result == QDialog::Accepted) {
    info_.Title = title_->text().toStdString();
    info_.Author = author_->text().toStdString();
    info_.Copyright = copyright_->text().toStdString();
    info_.Description = description_->toPlainText().toStdString();
  }
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY, true);
  if (!app.IsNull()) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld,%ld", static_cast<long>(width()), static_cast<long>(height()));
    app.SetString(kSizeValue, text);
  }
  QDialog::done(result);
}

// ---------------------------------------------------------------------------

QStringList MovieSaveDialog::NameFilters(const std::string& filter) {
  return CFileDialogEx::FilterList(QString::fromStdString(filter));
}

MovieSaveDialog::MovieSaveDialog(const std::string& proposedPath, unsigned filterId, MovieInfo* info,
                                 bool openWhenFinished, QWidget* parent)
    : CResizableFileDialog(false, QStringLiteral(""), QString::fromStdString(proposedPath),
                           OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_ENABLETEMPLATE,
                           QString::fromStdString(LoadResString(filterId)), 1, parent),
      info_(info),
      openWhenFinished_(openWhenFinished) {
  open_ = new QCheckBox(Text(IDS_OPEN_WHEN_FINISHED), this);
  open_->setChecked(openWhenFinished);
  open_->adjustSize();
  properties_ = new QPushButton(Text(IDS_PROPERTIES), this);
  properties_->setVisible(info_ != nullptr);
  AddExtraControl(kOpenCheck, open_);
  AddExtraControl(kPropertiesButton, properties_);
  SetControlBehindGrip(kPropertiesButton);
  connect(properties_, &QPushButton::clicked, this, [this] {
    if (info_) MovieInfoDialog(*info_, this).exec();
  });
}

void MovieSaveDialog::LayOutExtraArea() {
  // "Properties..." below Cancel as Cancel is below OK, with Cancel's size; the
  // check box 4 pixels below the file-type label.
  PlaceBelow(kOkButton, kCancelButton, kPropertiesButton, true);
  PlaceBelow(0, kFileTypeLabel, kOpenCheck, false);
  PlaceSizeGrip();
}

bool MovieSaveDialog::OnFileNameOK() {
  openWhenFinished_ = open_->isChecked();
  return false;
}

std::string MovieSaveDialog::ChosenPath() const { return GetPathName().toStdString(); }

RealMediaSaveDialog::RealMediaSaveDialog(const std::string& proposedPath, bool variableBitRate, MovieInfo* info,
                                         bool openWhenFinished, QWidget* parent)
    : MovieSaveDialog(proposedPath, variableBitRate ? IDS_FILTER_RMVB : IDS_FILTER_RM, info, openWhenFinished, parent),
      required_(variableBitRate ? QStringLiteral("rmvb") : QStringLiteral("rm")) {}

bool RealMediaSaveDialog::OnFileNameOK() {
  const std::string chosen = GetPathName().toStdString();
  const std::string req = required_.toStdString();
  if (WithRequiredExtension(chosen, req) == chosen) return MovieSaveDialog::OnFileNameOK();
  auto* field = qobject_cast<QLineEdit*>(StandardControl(kFileNameEdit));
  if (!field) field = qobject_cast<QLineEdit*>(StandardControl(kFileNameCombo));
  if (!field) return true;
  field->setText(QString::fromStdString(WithRequiredExtension(field->text().toStdString(), req)));
  field->setFocus();
  field->selectAll();
  return true;
}

bool DesktopMovieSaveChooser::ChooseMovieFile(std::string& path, unsigned filterId, MovieInfo* info,
                                              bool& openWhenFinished) {
  std::unique_ptr<MovieSaveDialog> owned;
  if (filterId == IDS_FILTER_RM || filterId == IDS_FILTER_RMVB)
    owned = std::make_unique<RealMediaSaveDialog>(path, filterId == IDS_FILTER_RMVB, info, openWhenFinished, parent_);
  else
    owned = std::make_unique<MovieSaveDialog>(path, filterId, info, openWhenFinished, parent_);
  MovieSaveDialog& dialog = *owned;
  if (dialog.DoModal() != CFileDialogEx::IDOK) return false;
  const std::string chosen = dialog.ChosenPath();
  if (chosen.empty()) return false;
  path = chosen;
  openWhenFinished = dialog.OpenWhenFinished();
  return true;
}
