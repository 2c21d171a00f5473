// The Format page over the real QuickTime format: its entries with "None"
// first, Configure only for compressors with a settings dialog, and that
// dialog centred over the page's window, its choices kept as the entry's block.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "dialogs/formatpage.h"
#include "dialogtest.h"
#include "output/quicktime/quicktimeformat.h"
#include "output/quicktime/ui/quicktimedialogs.h"
#include "testdocument.h"

using dialogtest::TempHome;
using dialogtest::TestDocument;

namespace {

TEST(QuickTimeFormatPage, EntriesConfigureAndTheCentredDialog) {
  TempHome home;
  InstallQuickTimeDialogs();
  TestDocument doc;
  QWidget window;
  window.setGeometry(200, 150, 700, 500);
  CPictureFormatPage* page = new CPictureFormatPage(&doc, &window);
  window.show();
  page->formatIndex = FORMAT_QUICKTIME;
  page->quality = 10000;
  page->keyframesEnabled = 0;
  page->keyframeRate = 15;
  page->Init();
  EXPECT_TRUE(page->FormatItemAvailable(FORMAT_QUICKTIME));
  EXPECT_EQ(page->FormatItemText(FORMAT_QUICKTIME).toStdString(), "QuickTime Movie");
  QComboBox* list = page->CompressorList();
  ASSERT_GT(list->count(), 3);
  EXPECT_EQ(list->itemText(0), "None");
  EXPECT_TRUE(list->isEnabled());

  list->setCurrentIndex(0);
  EXPECT_FALSE(page->ConfigureButton()->isEnabled());
  EXPECT_TRUE(page->QualitySlider()->isEnabled());
  list->setCurrentIndex(list->findText("Photo - JPEG"));
  ASSERT_TRUE(page->ConfigureButton()->isEnabled());

  QRect shown;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    shown = dialog->frameGeometry();
    dialog->findChild<QComboBox*>("chroma")->setCurrentIndex(1);
    dialog->accept();
  });
  page->ConfigureButton()->click();
  ASSERT_TRUE(shown.isValid());
  EXPECT_LE(std::abs(shown.center().x() - window.frameGeometry().center().x()), 1);
  EXPECT_LE(std::abs(shown.center().y() - window.frameGeometry().center().y()), 1);
  auto* jpeg =
      static_cast<QuickTimeOptions*>(doc.GetFormat(FORMAT_QUICKTIME, true)->FindByName("Photo - JPEG"));
  ASSERT_NE(jpeg->GetSettings(), nullptr);
  const std::string block(*jpeg->GetSettings(), static_cast<std::size_t>(GetHandleSize(jpeg->GetSettings())));
  EXPECT_NE(block.find("chroma=+0000000001"), std::string::npos) << block;
  UninstallQuickTimeDialogs();
}

}  // namespace
