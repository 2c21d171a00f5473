#include "dialogs/advancedpages.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "app/base/moviesettings.h"
#include "dialogs/dialogutil.h"
#include "dialogs/filedialog/filedialogex.h"
#include "dialogs/optionsdocument.h"
#include "stringids.h"

namespace {
constexpr unsigned IDS_PAGE_ADVANCED = 21280, IDS_CHECK_ANTIALIAS = 21281,
                   IDS_CHECK_CURSOR = 21282, IDS_CHECK_CLICK = 21283, IDS_CHECK_NO_PAUSE = 21284,
                   IDS_LABEL_TIME_ORIGIN = 21285, IDS_BAD_TIME_ORIGIN = 24901;
constexpr unsigned IDS_PAGE_WATERMARK = 21300, IDS_CHECK_INCLUDE = 21301,
                   IDS_GROUP_OPACITY = 21302, IDS_LABEL_TRANSPARENT = 21303,
                   IDS_LABEL_OPAQUE = 21304, IDS_GROUP_POSITION = 21305, IDS_LABEL_LEFT = 21306,
                   IDS_LABEL_TOP = 21307, IDS_LABEL_IMAGE_PATH = 21308, IDS_BUTTON_BROWSE = 21004;
constexpr unsigned IDS_PAGE_RENDERERS = 21320, IDS_NO_RENDERER_CHANGE = 21321;
constexpr int kPositionLimit = 4200;

}  // namespace

// --- Advanced --------------------------------------------------------------------------

CAdvancedPage::CAdvancedPage(QWidget* parent) : OptionsPage(ResText(IDS_PAGE_ADVANCED), parent) {
  antialiasing_ = new QCheckBox(ResText(IDS_CHECK_ANTIALIAS), this);
  cursor_ = new QCheckBox(ResText(IDS_CHECK_CURSOR), this);
  click_ = new QCheckBox(ResText(IDS_CHECK_CLICK), this);
  noPause_ = new QCheckBox(ResText(IDS_CHECK_NO_PAUSE), this);
  SetControlId(antialiasing_, kAntialiasing);
  SetControlId(cursor_, kCaptureCursor);
  SetControlId(click_, kStartOnClick);
  SetControlId(noPause_, kNoPause);
  origin_ = new QLineEdit(this);
  SetControlId(origin_, kTimeOrigin);
  auto* originLabel = new QLabel(ResText(IDS_LABEL_TIME_ORIGIN), this);
  originLabel->setBuddy(origin_);
  auto* layout = new QVBoxLayout(this);
  for (QCheckBox* box : {antialiasing_, cursor_, click_, noPause_}) layout->addWidget(box);
  layout->addSpacing(8);
  layout->addWidget(originLabel);
  layout->addWidget(origin_);
  layout->addStretch(1);
}

QCheckBox* CAdvancedPage::Check(int id) const { return FindControlAs<QCheckBox>(this, id); }

void CAdvancedPage::Init() {
  antialiasing_->setChecked(antialiasing != 0);
  cursor_->setChecked(captureCursor != 0);
  click_->setChecked(startOnClick != 0);
  noPause_->setChecked(noPauseWhileLoading != 0);
  origin_->setText(QString::fromStdString(timeOrigin));
  antialiasing_->setEnabled(!recording);
}

bool CAdvancedPage::SaveData() {
  antialiasing = antialiasing_->isChecked() ? 1 : 0;
  captureCursor = cursor_->isChecked() ? 1 : 0;
  startOnClick = click_->isChecked() ? 1 : 0;
  noPauseWhileLoading = noPause_->isChecked() ? 1 : 0;
  MovieSettings check;
  if (!check.SetTimeOriginText(origin_->text().toStdString())) {
    ShowDialogMessage(this, ResText(IDS_BAD_TIME_ORIGIN));
    origin_->setFocus();
    origin_->selectAll();
    return false;
  }
  timeOrigin = check.TimeOriginText();
  return true;
}

// --- Watermark -------------------------------------------------------------------------

CWatermarkPage::CWatermarkPage(WatermarkSettingsTarget* document, QWidget* parent)
    : OptionsPage(ResText(IDS_PAGE_WATERMARK), parent), document_(document) {
  include_ = new QCheckBox(ResText(IDS_CHECK_INCLUDE), this);
  slider_ = new QSlider(Qt::Horizontal, this);
  left_ = new NumberEdit(this);
  top_ = new NumberEdit(this);
  path_ = new QLineEdit(this);
  browse_ = new QPushButton(ResText(IDS_BUTTON_BROWSE), this);
  SetControlId(include_, kInclude);
  SetControlId(slider_, kSlider);
  SetControlId(left_, kLeft);
  SetControlId(top_, kTop);
  SetControlId(path_, kPath);
  SetControlId(browse_, kBrowse);

  auto* pathLabel = new QLabel(ResText(IDS_LABEL_IMAGE_PATH), this);
  pathLabel->setBuddy(path_);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(browse_);

  auto* position = new QGroupBox(ResText(IDS_GROUP_POSITION), this);
  auto* positionForm = new QFormLayout(position);
  auto* leftLabel = new QLabel(ResText(IDS_LABEL_LEFT), position);
  leftLabel->setBuddy(left_);
  auto* topLabel = new QLabel(ResText(IDS_LABEL_TOP), position);
  topLabel->setBuddy(top_);
  positionForm->addRow(leftLabel, left_);
  positionForm->addRow(topLabel, top_);

  auto* opacityGroup = new QGroupBox(ResText(IDS_GROUP_OPACITY), this);
  auto* opacityGrid = new QGridLayout(opacityGroup);
  opacityGrid->addWidget(slider_, 0, 0, 1, 2);
  opacityGrid->addWidget(new QLabel(ResText(IDS_LABEL_TRANSPARENT), opacityGroup), 1, 0, Qt::AlignLeft);
  opacityGrid->addWidget(new QLabel(ResText(IDS_LABEL_OPAQUE), opacityGroup), 1, 1, Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(include_);
  layout->addWidget(pathLabel);
  layout->addLayout(pathRow);
  auto* groups = new QHBoxLayout;
  groups->addWidget(position);
  groups->addWidget(opacityGroup, 1);
  layout->addLayout(groups);
  layout->addStretch(1);

  connect(include_, &QCheckBox::clicked, this, &CWatermarkPage::UpdateEnabled);
  connect(browse_, &QPushButton::clicked, this, &CWatermarkPage::OnBrowse);
}

void CWatermarkPage::Init() {
  if (document_) {
    include = document_->IsWatermarkEnabled() ? 1 : 0;
    QPoint pos = document_->GetWatermarkPos();
    left = pos.x();
    top = pos.y();
    opacity = document_->GetWatermarkAlpha();
    imagePath = document_->GetWatermarkImagePath();
  }
  left_->SetRange(-kPositionLimit, kPositionLimit);
  top_->SetRange(-kPositionLimit, kPositionLimit);
  slider_->setRange(32, 256);
  slider_->setSingleStep(1);
  slider_->setPageStep(32);
  slider_->setTickInterval(32);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setValue(opacity);
  include_->setChecked(include != 0);
  left_->SetNumber(left);
  top_->SetNumber(top);
  path_->setText(QString::fromStdString(imagePath));
  UpdateEnabled();
}

void CWatermarkPage::UpdateEnabled() {
  bool on = include_->isChecked();
  for (QWidget* w : findChildren<QWidget*>())
    if (w != include_) w->setEnabled(on);
}

void CWatermarkPage::OnBrowse() {
  // The edit's file to start with, when there is such a file.
  const QString current = path_->text();
  const QString initial = !current.isEmpty() && QFileInfo(current).isFile() ? current : QString();
  CFileDialogEx dialog(true, QStringLiteral("gif"), initial,
                       CFileDialogEx::OFN_HIDEREADONLY | CFileDialogEx::OFN_FILEMUSTEXIST,
                       ResText(IDS_WATERMARK_FILE_FILTER), 1, this);
  if (dialog.DoModal() == CFileDialogEx::IDOK) path_->setText(dialog.GetPathName());
}

bool CWatermarkPage::SaveData() {
  include = include_->isChecked() ? 1 : 0;
  int v = 0;
  if (!left_->Check(&v)) return false;
  left = v;
  if (!top_->Check(&v)) return false;
  top = v;
  imagePath = path_->text().toStdString();
  return true;
}

bool CWatermarkPage::OnApply() {
  opacity = slider_->value();
  if (!document_) return true;
  document_->SetWatermarkEnabled(include != 0);
  document_->SetWatermarkPos(QPoint(std::clamp(left, -kPositionLimit, kPositionLimit),
                                    std::clamp(top, -kPositionLimit, kPositionLimit)));
  document_->SetWatermarkAlpha(static_cast<std::int16_t>(opacity));
  document_->SetWatermarkImagePath(imagePath);
  return true;
}

// --- Renderers placeholder ---------------------------------------------------------------

RenderersPlaceholderPage::RenderersPlaceholderPage(QWidget* parent)
    : OptionsPage(ResText(IDS_PAGE_RENDERERS), parent) {
  auto* frame = new QGroupBox(this);
  auto* row = new QHBoxLayout(frame);
  auto* icon = new QLabel(frame);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(ResText(IDS_NO_RENDERER_CHANGE), frame);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  layout->addStretch(1);
}

// --- hosted control page -------------------------------------------------------------------

class CComPropertyPage::Site final : public pavonix::ComObject<pavonix::IPropertyPageSite> {
public:
  explicit Site(CComPropertyPage* owner) : owner_(owner) {}
  pavonix::HResult OnStatusChange(std::uint32_t flags) override {
    if (owner_ && (flags & pavonix::kPageDirty)) owner_->modified_ = true;
    return pavonix::hr::S_OK;
  }
  // The page is going away; later calls from the object reach nobody.
  void Detach() { owner_ = nullptr; }

private:
  ~Site() override = default;
  CComPropertyPage* owner_;
};

CComPropertyPage::CComPropertyPage(QWidget* parent) : OptionsPage(QString(), parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

CComPropertyPage::~CComPropertyPage() { Release(); }

void CComPropertyPage::Release() {
  if (page_) {
    if (active_) page_->Deactivate();
    page_->SetPageSite(nullptr);
    page_->SetObjects(0, nullptr);
    page_->Release();
    page_ = nullptr;
  }
  if (site_) {
    site_->Detach();
    site_->Release();
    site_ = nullptr;
  }
  active_ = false;
  info_ = pavonix::PageInfo();
}

pavonix::HResult CComPropertyPage::SetPage(pavonix::CreateObjectFn factory, pavonix::ClassId cls,
                                           int count, pavonix::IUnknown* const* objects) {
  Release();
  if (!factory) return pavonix::hr::E_FAIL;
  void* made = nullptr;
  pavonix::HResult result = factory(cls, &made);
  if (pavonix::hr::Failed(result) || !made) return pavonix::hr::Failed(result) ? result : pavonix::hr::E_FAIL;
  page_ = static_cast<pavonix::IPropertyPage*>(made);
  site_ = new Site(this);
  result = page_->SetPageSite(site_);
  if (pavonix::hr::Succeeded(result)) result = page_->GetPageInfo(&info_);
  if (pavonix::hr::Succeeded(result)) result = page_->SetObjects(count, objects);
  if (pavonix::hr::Failed(result)) {
    Release();
    return result;
  }
  SetCaption(QString::fromStdString(info_.title));
  if (info_.width > 0 && info_.height > 0) setMinimumSize(info_.width, info_.height);
  return result;
}

void CComPropertyPage::Activate() {
  if (!page_ || active_) return;
  if (pavonix::hr::Failed(page_->Activate(this))) return;
  active_ = true;
  QWidget* window = nullptr;
  if (pavonix::hr::Succeeded(page_->GetWindow(&window)) && window) {
    layout()->addWidget(window);
    window->show();
  }
}

void CComPropertyPage::showEvent(QShowEvent* event) {
  OptionsPage::showEvent(event);
  Activate();
}

bool CComPropertyPage::OnApply() {
  if (page_ && active_) page_->Apply();
  modified_ = false;
  return true;
}

void CComPropertyPage::OnReset() {
  if (page_ && active_) {
    setEnabled(false);
    page_->Deactivate();
    active_ = false;
  }
}
