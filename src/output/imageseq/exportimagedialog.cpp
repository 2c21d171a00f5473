#include "output/imageseq/exportimagedialog.h"

#include <QLabel>
#include <QPushButton>

#include "output/imageseq/imageencoder.h"
#include "output/movieformat.h"
#include "stringtable.h"

namespace {

constexpr unsigned IDS_EXPORT_IMAGE = 148;
constexpr unsigned IDS_EXPORT_SETTINGS_TEXT = 21140;
constexpr unsigned IDS_EXPORT_SETTINGS = 21141;

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

}  // namespace

ExportImageDialog::Types ExportImageDialog::CollectTypes(MovieFormat& format) {
  Types types;
  for (std::size_t i = 0; i < format.GetCount(); ++i) {
    FormatOptions* entry = format.GetAt(static_cast<std::ptrdiff_t>(i));
    EncoderHandle handle = entry ? entry->AcquireEncoder() : nullptr;
    if (!handle) continue;
    std::string text;
    static_cast<ImageEncoder*>(handle)->GetFilterString(text);
    entry->ReleaseEncoder(handle);
    // Each filter of the text leads back to its entry.
    const QString filter = QString::fromStdString(text);
    const qsizetype filters = FilterList(filter).size();
    if (filters == 0) continue;
    if (entry == format.GetCurrent()) types.current = static_cast<int>(types.entries.size()) + 1;
    types.filter += filter;
    types.entries.insert(types.entries.end(), static_cast<std::size_t>(filters), entry);
  }
  return types;
}

ExportImageDialog::ExportImageDialog(const std::string& proposedPath, MovieFormat& exportFormat, QWidget* parent)
    : ExportImageDialog(proposedPath, exportFormat, CollectTypes(exportFormat), parent) {}

ExportImageDialog::ExportImageDialog(const std::string& proposedPath, MovieFormat& exportFormat, Types types,
                                     QWidget* parent)
    : CResizableFileDialog(false, QStringLiteral(""), QString::fromStdString(proposedPath),
                           OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_ENABLETEMPLATE, types.filter, types.current,
                           parent),
      format_(exportFormat),
      entries_(std::move(types.entries)) {
  setWindowTitle(Text(IDS_EXPORT_IMAGE));
  text_ = new QLabel(Text(IDS_EXPORT_SETTINGS_TEXT), this);
  text_->adjustSize();
  settings_ = new QPushButton(Text(IDS_EXPORT_SETTINGS), this);
  AddExtraControl(kSettingsText, text_);
  AddExtraControl(kSettingsButton, settings_);
  SetControlBehindGrip(kSettingsButton);
  connect(settings_, &QPushButton::clicked, this, [this] {
    if (FormatOptions* entry = ChosenEntry(); entry && entry->HasConfigureDialog()) entry->Configure(1, this);
  });
  OnTypeChange();
}

FormatOptions* ExportImageDialog::ChosenEntry() const {
  const int index = GetFilterIndex();
  return index >= 1 && static_cast<std::size_t>(index) <= entries_.size() ? entries_[static_cast<std::size_t>(index - 1)]
                                                                          : nullptr;
}

void ExportImageDialog::LayOutExtraArea() {
  // As in the movie save dialog: the button below Cancel with Cancel's size,
  // the text 4 pixels below the file-type label.
  PlaceBelow(kOkButton, kCancelButton, kSettingsButton, true);
  PlaceBelow(0, kFileTypeLabel, kSettingsText, false);
  PlaceSizeGrip();
}

void ExportImageDialog::OnTypeChange() {
  FormatOptions* entry = ChosenEntry();
  settings_->setEnabled(entry && entry->HasConfigureDialog());
}

bool ExportImageDialog::OnFileNameOK() {
  if (FormatOptions* entry = ChosenEntry()) format_.SetCurrent(entry);
  return false;
}

bool DesktopExportImageChooser::ChooseExportFile(std::string& path, MovieFormat& exportFormat) {
  ExportImageDialog dialog(path, exportFormat, parent_);
  if (dialog.DoModal() != CFileDialogEx::IDOK) return false;
  const QString chosen = dialog.GetPathName();
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}
