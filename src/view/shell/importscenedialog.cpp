#include "view/shell/importscenedialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSizeGrip>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

#include "app/base/regkey.h"
#include "stringids.h"
#include "stringtable.h"

namespace {

constexpr unsigned kCaptionId = 21040;
constexpr unsigned kPlaylistLabelId = 21041;
constexpr unsigned kSceneColumnId = 21042;
constexpr char kSizeValue[] = "SSaverImportDlg";
constexpr char kBuiltInPrefix[] = "built-in:";

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool EqualNoCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "Blue Sky" is the resource BLUE_SKY.
std::string ResourceName(const std::string& key) {
  std::string name = key;
  for (char& c : name) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

QIcon SceneListIcon(int icon) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  // A page with a folded corner: a scene file or address.
  const QPolygon page({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
  p.setPen(QColor(64, 64, 64));
  p.setBrush(icon == ImportSceneDialog::kIconMissing ? QColor(224, 224, 224) : QColor(255, 255, 255));
  p.drawPolygon(page);
  if (icon == ImportSceneDialog::kIconScene) {
    p.setPen(QColor(40, 90, 170));
    for (int y = 5; y <= 11; y += 3) p.drawLine(5, y, 11, y);
  } else {
    // A built-in scene: a small cube, green when the module holds it.
    const QColor fill = icon == ImportSceneDialog::kIconBuiltIn ? QColor(70, 160, 70) : QColor(160, 160, 160);
    p.setBrush(fill);
    p.drawRect(5, 6, 6, 6);
    if (icon == ImportSceneDialog::kIconMissing) {
      p.setPen(QPen(QColor(200, 30, 30), 2));
      p.drawLine(4, 5, 12, 13);
    }
  }
  return QIcon(pixmap);
}

std::unique_ptr<saver::PlaylistReader> CreatePlaylistReader() {
  // The reader is the screen saver's own code, built into the program: it is there
  // whenever the program is.
  return std::make_unique<saver::PlaylistReader>();
}

ImportSceneDialog::ImportSceneDialog(const saver::PlaylistReader& reader, QWidget* parent)
    : QDialog(parent), reader_(reader) {
  setObjectName(QStringLiteral("ImportSceneDialog"));
  setWindowTitle(Text(kCaptionId));
  setWindowIcon(QApplication::windowIcon());
  auto* layout = new QGridLayout(this);
  auto* label = new QLabel(Text(kPlaylistLabelId), this);
  playlistBox_ = new QComboBox(this);
  playlistBox_->setObjectName(QStringLiteral("playlist"));
  playlistBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  playlistBox_->setMinimumContentsLength(20);
  label->setBuddy(playlistBox_);
  sceneList_ = new QTreeWidget(this);
  sceneList_->setObjectName(QStringLiteral("scenes"));
  sceneList_->setColumnCount(1);
  sceneList_->setHeaderLabels({Text(kSceneColumnId)});
  sceneList_->setRootIsDecorated(false);
  sceneList_->setUniformRowHeights(true);
  sceneList_->setSelectionMode(QAbstractItemView::SingleSelection);
  sceneList_->setIconSize(QSize(16, 16));
  sceneList_->header()->setStretchLastSection(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setEnabled(false);
  layout->addWidget(label, 0, 0);
  layout->addWidget(playlistBox_, 0, 1);
  layout->addWidget(sceneList_, 1, 0, 1, 2);
  layout->addWidget(buttons, 0, 2, 2, 1, Qt::AlignTop);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(1, 1);
  connect(buttons, &QDialogButtonBox::accepted, this, &ImportSceneDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ImportSceneDialog::reject);

  // The start size is the smallest; the size grip sits in the bottom-right corner.
  resize(std::max(sizeHint().width(), 420), std::max(sizeHint().height(), 300));
  setMinimumSize(size());
  sizeGrip_ = new QSizeGrip(this);
  sizeGrip_->setObjectName(QStringLiteral("sizeGrip"));
  sizeGrip_->show();
  sizeGrip_->raise();

  // The size it had when last closed, never smaller.
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  std::string stored;
  long w = 0, h = 0;
  char rest = 0;
  if (!key.IsNull() && key.GetString(kSizeValue, stored) &&
      std::sscanf(stored.c_str(), "%ld,%ld%c", &w, &h, &rest) == 2) {
    const long maxSide = 16384;
    resize(static_cast<int>(std::clamp<long>(w, minimumWidth(), maxSide)),
           static_cast<int>(std::clamp<long>(h, minimumHeight(), maxSide)));
  }

  ApplyClickStyle();
  haveModule_ = module_.Open(saver::ModulePath()) == saver::ReadStatus::Ok;

  const std::string current = reader_.CurrentPlaylistName();
  int position = 0;
  const std::vector<std::string> names = reader_.PlaylistNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    playlistBox_->addItem(QString::fromStdString(names[i]));
    if (position == 0 && EqualNoCase(names[i], current.c_str())) position = static_cast<int>(i);
  }
  if (!names.empty()) playlistBox_->setCurrentIndex(position);
  connect(playlistBox_, &QComboBox::currentIndexChanged, this, [this] { FillSceneList(); });
  connect(sceneList_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
  connect(sceneList_, &QTreeWidget::itemActivated, this, [this] {
    if (!sceneList_->selectedItems().isEmpty()) accept();
  });
  auto* f4 = new QShortcut(QKeySequence(Qt::Key_F4), this);
  connect(f4, &QShortcut::activated, this, [this] { OpenDropDown(); });
  FillSceneList();
  sceneList_->setFocus();
}

ImportSceneDialog::~ImportSceneDialog() { SaveSize(); }

void ImportSceneDialog::FillSceneList() {
  sceneList_->clear();
  sceneNames_.clear();
  int widest = 0;
  const QString playlist = playlistBox_->currentText();
  std::vector<std::string> scenes;
  if (playlistBox_->currentIndex() >= 0 && !playlist.isEmpty() && reader_.ReadPlaylist(playlist.toStdString(), scenes)) {
    const QFontMetrics metrics(sceneList_->font());
    for (const std::string& scene : scenes) {
      std::string label = scene;
      std::string opens = scene;
      int icon = kIconScene;
      if (scene.rfind(kBuiltInPrefix, 0) == 0) {
        label = Trim(scene.substr(sizeof kBuiltInPrefix - 1));
        if (EqualNoCase(label, "Random World")) continue;
        if (EqualNoCase(label, "Scene Of The Day")) {
          opens = LoadResString(IDS_SCENE_OF_THE_DAY_URL);
        } else if (haveModule_ && module_.Find(saver::kSceneType, ResourceName(label))) {
          icon = kIconBuiltIn;
        } else {
          icon = kIconMissing;
          opens.clear();
        }
      }
      auto* item = new QTreeWidgetItem(sceneList_);
      const QString text = QString::fromStdString(label);
      item->setText(0, text);
      item->setToolTip(0, text);
      item->setIcon(0, SceneListIcon(icon));
      item->setData(0, kIconRole, icon);
      sceneNames_.push_back(opens);
      widest = std::max(widest, metrics.horizontalAdvance(text));
    }
  }
  sceneList_->setColumnWidth(0, std::min(widest, 1 << 15) + 24 + sceneList_->iconSize().width());
  UpdateOk();
}

std::string ImportSceneDialog::GetSelectedSceneName() const {
  const QList<QTreeWidgetItem*> selected = sceneList_->selectedItems();
  if (selected.isEmpty()) return {};
  const int row = sceneList_->indexOfTopLevelItem(selected.front());
  if (row < 0 || static_cast<std::size_t>(row) >= sceneNames_.size()) return {};
  return sceneNames_[static_cast<std::size_t>(row)];
}

void ImportSceneDialog::UpdateOk() { ok_->setEnabled(!GetSelectedSceneName().empty()); }

void ImportSceneDialog::accept() {
  const std::string name = GetSelectedSceneName();
  if (name.empty()) return;  // nothing that can open: the dialog stays
  selectedScene_ = name;
  QDialog::accept();
}

void ImportSceneDialog::OpenDropDown() {
  if (playlistBox_->view() && playlistBox_->view()->isVisible()) return;
  playlistBox_->setFocus();
  playlistBox_->showPopup();
}

void ImportSceneDialog::ApplyClickStyle() {
  singleClick_ = style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, sceneList_) != 0;
  // Hot tracking goes with one-click activation.
  sceneList_->setMouseTracking(singleClick_);
  sceneList_->viewport()->update();
}

void ImportSceneDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::StyleChange) ApplyClickStyle();
}

void ImportSceneDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (sizeGrip_) {
    const QSize grip = sizeGrip_->sizeHint();
    sizeGrip_->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(), grip.height());
    sizeGrip_->raise();
  }
}

void ImportSceneDialog::done(int result) {
  SaveSize();
  QDialog::done(result);
}

void ImportSceneDialog::SaveSize() {
  if (sizeSaved_) return;
  sizeSaved_ = true;
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  if (key.IsNull()) return;
  char text[64];
  std::snprintf(text, sizeof text, "%ld,%ld", static_cast<long>(width()), static_cast<long>(height()));
  key.SetString(kSizeValue, text);
}
