#include "dialogs/optionssheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/base/moviesettings.h"
#include "dialogs/advancedpages.h"
#include "dialogs/controlhelp.h"
#include "dialogs/dialogutil.h"
#include "dialogs/formatpage.h"
#include "dialogs/generalpage.h"
#include "dialogs/optionsdocument.h"
#include "stringids.h"

namespace {
int rememberedPage = 0;
constexpr unsigned IDS_OK = 21000, IDS_CANCEL = 21001, IDS_PAGE_RENDERERS = 21320,
                   IDS_CONTROL_NAME = 24020;
}  // namespace

int COptionsSheet::RememberedPage() { return rememberedPage; }
void COptionsSheet::SetRememberedPage(int index) { rememberedPage = index; }

COptionsSheet::COptionsSheet(OptionsDocument* document, pavonix::IUnknown* control,
                             pavonix::CreateObjectFn factory, QWidget* parent)
    : QDialog(parent), document_(document) {
  Build();
  bool recording = document && document->IsMovieOpen();
  general_ = new CGeneralPage;
  general_->readOnly = recording;
  AddPage(general_);
  format_ = new CPictureFormatPage(document);
  AddPage(format_);
  pavonix::IUnknown* const objects[] = {control};
  if (recording) {
    AddPage(new RenderersPlaceholderPage);
  } else {
    renderer_ = new CComPropertyPage;
    if (control) renderer_->SetPage(factory, pavonix::ClassId::RendererPage, 1, objects);
    // A page whose object can't be made stays in the sheet, empty, under its name.
    if (!renderer_->HasPage()) renderer_->SetCaption(ResText(IDS_PAGE_RENDERERS));
    AddPage(renderer_);
  }
  browserPage_ = new CComPropertyPage;
  if (control) browserPage_->SetPage(factory, pavonix::ClassId::BrowserPage, 1, objects);
  if (!browserPage_->HasPage()) browserPage_->SetCaption(ResText(IDS_CONTROL_NAME));
  AddPage(browserPage_);
  watermark_ = new CWatermarkPage(document);
  AddPage(watermark_);
  advanced_ = new CAdvancedPage;
  advanced_->recording = recording;
  AddPage(advanced_);
}

COptionsSheet::COptionsSheet(WatermarkSettingsTarget* watermark, QWidget* parent)
    : QDialog(parent), watermarkOnly_(true) {
  Build();
  watermark_ = new CWatermarkPage(watermark);
  AddPage(watermark_);
}

void COptionsSheet::Build() {
  setWindowTitle(ResText(IDS_OPTIONS_SHEET));
  tabs_ = new QTabWidget(this);
  // The sheet is as wide as its tabs: every page's name shows, none behind arrows.
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideNone);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ResText(IDS_OK), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(ResText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &COptionsSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COptionsSheet::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(buttons);
}

void COptionsSheet::AddPage(OptionsPage* page) {
  int index = static_cast<int>(pages_.size());
  pages_.push_back(page);
  tabs_->addTab(page, page->Caption());
  page->SetActivator([this, index] { SetActivePage(index); });
}

int COptionsSheet::PageCount() const { return static_cast<int>(pages_.size()); }

OptionsPage* COptionsSheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int COptionsSheet::ActiveIndex() const { return tabs_->currentIndex(); }

void COptionsSheet::SetActivePage(int index) {
  if (index >= 0 && index < PageCount()) tabs_->setCurrentIndex(index);
}

void COptionsSheet::ReadSettings(const MovieSettings& s, std::uint32_t backColor) {
  if (general_) {
    general_->seriesLength = static_cast<int>(s.SeriesLength);
    general_->frameRate = s.FrameRate;
    general_->seriesUnit = static_cast<int>(s.SeriesUnit);
    general_->height = s.Height;
    general_->width = s.Width;
    general_->outputFolder = s.OutputFolder;
    general_->aspect = static_cast<int>(s.Aspect);
    general_->backColor = backColor;
  }
  if (format_) {
    format_->formatIndex = static_cast<int>(s.Format);
    format_->keyframesEnabled = s.EnableKeyframes;
    format_->keyframeRate = s.KeyframeRate;
    format_->quality = s.Quality;
  }
  if (advanced_) {
    advanced_->antialiasing = s.Antialiasing ? 1 : 0;
    advanced_->captureCursor = s.CaptureCursor ? 1 : 0;
    advanced_->startOnClick = s.SynchroStart ? 1 : 0;
    advanced_->noPauseWhileLoading = s.DontPauseRec ? 1 : 0;
    advanced_->timeOrigin = s.TimeOriginText();
  }
}

void COptionsSheet::WriteSettings(MovieSettings& s, bool takeAntialiasing) const {
  if (general_) {
    s.SeriesLength = static_cast<std::uint32_t>(general_->seriesLength);
    s.FrameRate = general_->frameRate == 0 ? 1 : general_->frameRate;
    s.SeriesUnit = static_cast<std::uint32_t>(general_->seriesUnit);
    s.Height = general_->height;
    s.Width = general_->width;
    s.OutputFolder = general_->outputFolder;
    s.Aspect = static_cast<std::uint32_t>(general_->aspect);
  }
  if (format_) {
    s.Format = static_cast<std::uint32_t>(format_->formatIndex);
    s.EnableKeyframes = format_->keyframesEnabled;
    s.KeyframeRate = format_->keyframeRate;
    s.Quality = format_->quality;
  }
  if (advanced_) {
    s.CaptureCursor = static_cast<std::uint32_t>(advanced_->captureCursor);
    s.SynchroStart = static_cast<std::uint32_t>(advanced_->startOnClick);
    s.DontPauseRec = static_cast<std::uint32_t>(advanced_->noPauseWhileLoading);
    if (!advanced_->timeOrigin.empty()) s.SetTimeOriginText(advanced_->timeOrigin);
    if (takeAntialiasing) s.Antialiasing = static_cast<std::uint32_t>(advanced_->antialiasing);
  }
}

std::uint32_t COptionsSheet::BackColor() const { return general_ ? general_->backColor : 0; }

void COptionsSheet::InitPages() {
  if (initialised_) return;
  initialised_ = true;
  if (general_) general_->Init();
  if (format_) format_->Init();
  if (watermark_) watermark_->Init();
  if (advanced_) advanced_->Init();
  for (int i = 0; i < PageCount(); ++i) tabs_->setTabText(i, pages_[static_cast<std::size_t>(i)]->Caption());
  SetActivePage(watermarkOnly_ ? 0 : rememberedPage);
  InstallControlHelp(this);
}

void COptionsSheet::showEvent(QShowEvent* event) {
  InitPages();
  QDialog::showEvent(event);
}

void COptionsSheet::accept() {
  InitPages();
  // The page shown first, as the sheet leaves it, then the others in order.
  int active = ActiveIndex();
  std::vector<int> order;
  if (active >= 0) order.push_back(active);
  for (int i = 0; i < PageCount(); ++i)
    if (i != active) order.push_back(i);
  for (int i : order) {
    OptionsPage* page = pages_[static_cast<std::size_t>(i)];
    if (!page->SaveData()) {
      SetActivePage(i);
      return;
    }
  }
  for (OptionsPage* page : pages_)
    if (!page->OnApply()) return;
  QDialog::accept();
}

void COptionsSheet::reject() {
  for (OptionsPage* page : pages_) page->OnReset();
  QDialog::reject();
}

void COptionsSheet::done(int result) {
  if (!watermarkOnly_) rememberedPage = ActiveIndex();
  QDialog::done(result);
}
