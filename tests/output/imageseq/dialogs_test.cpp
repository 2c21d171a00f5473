// The options dialogs of the three image types: what they show, what OK
// stores and Cancel keeps, and their use through an entry's Configure.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "qtapplication.h"
#include "output/imageseq/imageoptionsdialogs.h"
#include "output/imageseq/imagesequenceformat.h"

namespace {

// Builds each options dialog on an encoder the test owns, sets its widgets by code, ends it with
// accept() or reject(), and then reads the encoder's getters to see what was stored. The last test
// comes in through a format entry's Configure instead, which blocks until the dialog closes, so
// its clicks are queued beforehand. The initialiser of this constant runs before the test bodies,
// because Qt widgets can be created only once a QApplication exists.
const bool registered = testsupport::RegisterQtApplication();

class Dialogs : public ::testing::Test {};

TEST_F(Dialogs, JpegWithQualityStoresBoth) {
  JpegEncoder jpeg;
  JpegOptionsDialog dialog(jpeg, 1, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "JPEG Options");
  EXPECT_FALSE(dialog.QualityGroup()->isHidden());
  // The slider counts in hundredths of a percent: 10000 is 100%, a single step of 100 is 1%, and a
  // tick every 2000 is 20%.
  EXPECT_EQ(dialog.QualitySlider()->value(), 10000);
  EXPECT_EQ(dialog.QualitySlider()->minimum(), 0);
  EXPECT_EQ(dialog.QualitySlider()->maximum(), 10000);
  EXPECT_EQ(dialog.QualitySlider()->singleStep(), 100);
  EXPECT_EQ(dialog.QualitySlider()->tickInterval(), 2000);
  EXPECT_EQ(dialog.PercentLabel()->text(), "100%");
  dialog.QualitySlider()->setValue(7000);
  EXPECT_EQ(dialog.PercentLabel()->text(), "70%");  // follows the slider
  EXPECT_EQ(dialog.FormatButtons()->checkedId(), 0);
  EXPECT_EQ(dialog.FormatButtons()->button(0)->text(), "&Baseline (\"Standard\")");
  // The button ids are the format option numbers themselves, so checking id 2 must make
  // GetFormatOption() return 2.
  dialog.FormatButtons()->button(2)->setChecked(true);
  dialog.accept();
  EXPECT_EQ(jpeg.GetQuality(), 7000u);
  EXPECT_EQ(jpeg.GetFormatOption(), 2u);
}

TEST_F(Dialogs, JpegWithoutQualityShowsOnlyTheFormat) {
  JpegEncoder jpeg;
  // Serves as the yardstick for the height check below; it is never accepted, so it stores
  // nothing.
  JpegOptionsDialog full(jpeg, 1, nullptr);
  JpegOptionsDialog dialog(jpeg, 0, nullptr);
  EXPECT_TRUE(dialog.QualityGroup()->isHidden());
  EXPECT_LT(dialog.sizeHint().height(), full.sizeHint().height());
  // With the quality argument 0, accept() must ignore the hidden slider: the encoder stays at
  // 10000 although the slider says 3000.
  dialog.QualitySlider()->setValue(3000);
  dialog.FormatButtons()->button(1)->setChecked(true);
  dialog.accept();
  EXPECT_EQ(jpeg.GetQuality(), 10000u);
  EXPECT_EQ(jpeg.GetFormatOption(), 1u);

  // Cancel keeps what was there.
  JpegOptionsDialog cancelled(jpeg, 1, nullptr);
  // Both settings differ from the stored 10000 and 1, so a value that slipped through reject()
  // would show in the getters.
  cancelled.QualitySlider()->setValue(100);
  cancelled.FormatButtons()->button(0)->setChecked(true);
  cancelled.reject();
  EXPECT_EQ(jpeg.GetQuality(), 10000u);
  EXPECT_EQ(jpeg.GetFormatOption(), 1u);
}

TEST_F(Dialogs, PngAndBmp) {
  PngEncoder png;
  // Values other than 0 show that the dialog takes its starting state from the encoder.
  png.SetInterlace(1);
  png.SetFilter(2);
  PngOptionsDialog pngDialog(png, nullptr);
  EXPECT_EQ(pngDialog.windowTitle(), "PNG Options");
  ASSERT_EQ(pngDialog.InterlaceList()->count(), 2);
  EXPECT_EQ(pngDialog.InterlaceList()->itemText(1), "Adam7");
  ASSERT_EQ(pngDialog.FilterList()->count(), 6);
  EXPECT_EQ(pngDialog.FilterList()->itemText(3), "Average");
  EXPECT_EQ(pngDialog.FilterList()->itemText(5), "Adaptive");
  EXPECT_EQ(pngDialog.InterlaceList()->currentIndex(), 1);
  EXPECT_EQ(pngDialog.FilterList()->currentIndex(), 2);
  pngDialog.InterlaceList()->setCurrentIndex(0);
  pngDialog.FilterList()->setCurrentIndex(4);
  pngDialog.accept();
  EXPECT_EQ(png.GetInterlace(), 0u);
  EXPECT_EQ(png.GetFilter(), 4u);

  BmpEncoder bmp;
  BmpOptionsDialog bmpDialog(bmp, nullptr);
  EXPECT_EQ(bmpDialog.windowTitle(), "BMP Options");
  EXPECT_EQ(bmpDialog.DepthButtons()->checkedId(), 0);
  EXPECT_EQ(bmpDialog.DepthButtons()->button(1)->text(), "&True Color (24 bit)");
  bmpDialog.DepthButtons()->button(1)->setChecked(true);
  bmpDialog.accept();
  EXPECT_EQ(bmp.GetCapabilities(), CAP_DEPTH24);
}

TEST_F(Dialogs, ConfigureShowsTheInstalledDialogModally) {
  InstallImageEncoderDialogs();
  ImageSequenceFormat format;
  FormatOptions* bmp = format.FindByName("BMP");
  bool shown = false;
  // Queued before Configure, which does not return while the dialog is open. The timer fires
  // inside the dialog's own event loop, where the dialog is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<BmpOptionsDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    shown = true;
    dialog->DepthButtons()->button(1)->setChecked(true);
    dialog->accept();
  });
  EXPECT_TRUE(bmp->Configure(0, nullptr));
  EXPECT_TRUE(shown);
  EXPECT_EQ(bmp->GetCapabilities(), CAP_DEPTH24);
  // The dialogs are installed for the whole process, not for one format object, so they are taken
  // out again here.
  SetImageEncoderDialogs(nullptr);
}

}  // namespace
