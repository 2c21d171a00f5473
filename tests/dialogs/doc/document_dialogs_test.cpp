/*
 * Runs the options sheet and the go-to-time dialog on a real CReelwrightDoc. Each test builds the
 * document first, then the adapter that refers to it, and the dialog last, on the adapter.
 * Controls are worked in code, and the checks look at what reached the document.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialogs/doc/documentdialogs.h"
#include "dialogs/formatpage.h"
#include "dialogs/generalpage.h"
#include "dialogs/optionssheet.h"
#include "dialogtest.h"
#include "stringtable.h"

using dialogtest::TempHome;

TEST(DocumentDialogs, TheSheetWorksOnTheDocumentsFormatsAndWatermark) {
  TempHome home;
  CReelwrightDoc doc;
  DocumentOptions options(doc);
  // Each coordinate is limited on its own and keeps its sign: 5000 becomes 4200, -5000 becomes
  // -4200.
  options.SetWatermarkPos(QPoint(5000, -5000));
  EXPECT_EQ(doc.Settings().GetWatermarkPos(), QPoint(4200, -4200));
  // With true the call makes nothing: it gives null until the format exists.
  EXPECT_EQ(options.GetFormat(FORMAT_IMAGE_SEQUENCE, true), nullptr);

  doc.Settings().OutputFolder = home.Path("movies").toStdString();
  doc.Settings().Format = FORMAT_IMAGE_SEQUENCE;
  COptionsSheet sheet(&options, nullptr, nullptr);
  sheet.ReadSettings(doc.Settings(), 0);
  sheet.InitPages();
  // Showing the Format page made the image-sequence format; choose its last entry.
  MovieFormat* images = doc.GetFormat(FORMAT_IMAGE_SEQUENCE, true);
  ASSERT_NE(images, nullptr);
  sheet.Format()->CompressorList()->setCurrentIndex(2);
  sheet.accept();
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  sheet.WriteSettings(doc.Settings(), !doc.IsMovieOpen());
  EXPECT_EQ(images->GetCurrent(), images->GetAt(2));
}

TEST(DocumentDialogs, GoToTimeSeeksTheDocumentsClock) {
  TempHome home;
  CReelwrightDoc doc;
  DocumentSeekTarget target(doc);
  std::vector<bool> shown;
  target.showProgress = [&](bool show) { shown.push_back(show); };
  CGoToTimeDialog dialog(target);
  dialog.DesiredEdit()->setText("5");
  ASSERT_TRUE(dialog.GoButton()->isEnabled());
  dialog.GoButton()->click();
  EXPECT_TRUE(doc.IsSeeking());
  EXPECT_EQ(dialog.GoButton()->text().toStdString(), LoadResString(264));
  // Close stops the seek first; the dialog hears the end through the document.
  dialog.reject();
  EXPECT_FALSE(doc.IsSeeking());
  // One seek gives exactly two reports, on at the click and off at its end.
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  EXPECT_EQ(dialog.GoButton()->text().toStdString(), LoadResString(265));
}
