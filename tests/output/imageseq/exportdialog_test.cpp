// The Export Image save dialog: its file types from the export format's
// entries, the Settings button per type, and the chosen type becoming the
// format's current entry.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "qtapplication.h"
#include "output/imageseq/exportimagedialog.h"
#include "output/imageseq/imageoptionsdialogs.h"
#include "output/imageseq/imagesequenceformat.h"

// Runs the Export Image dialog against the real ImageSequenceFormat and against a TestFormat whose
// entries record what the dialog asks of them. Showing the dialog blocks in its own event loop, so
// a test first queues a callback with WhenShowing. That callback works the controls and closes the
// dialog, and afterwards the test checks the path and the format's current entry. PrintTo makes
// gtest show a QString as quoted text when a comparison fails.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const bool registered = testsupport::RegisterQtApplication();

// The timer fires once the dialog's event loop runs, so this must be called before the dialog is
// shown. The callback is copied because it runs after this function has returned; locals it
// captured by reference have to live until the dialog closes.
void WhenShowing(std::function<void(ExportImageDialog&)> act) {
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<ExportImageDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    act(*dialog);
  });
}

// Sends a key press to the type list, so the choice changes the way it does for a user and the
// dialog reacts to it. One Up or Down moves by one type.
void PickType(ExportImageDialog& d, Qt::Key key) {
  QTest::keyClick(d.StandardControl(CFileDialogEx::kFileTypeList), key);
}

void Type(ExportImageDialog& d, const QString& name) {
  qobject_cast<QLineEdit*>(d.StandardControl(CFileDialogEx::kFileNameEdit))->setText(name);
}

// An entry whose options dialog can be switched off and is only counted, and
// whose encoder may be missing.
class TestEntry final : public FormatOptions {
public:
  TestEntry(std::string name, std::unique_ptr<ImageEncoder> encoder, bool dialog)
      : FormatOptions(std::move(name)), encoder_(std::move(encoder)), dialog_(dialog) {}
  std::uint32_t GetCapabilities() override { return encoder_ ? encoder_->GetCapabilities() : 0; }
  void Load(RegKey&) override {}
  void Save(RegKey&) override {}
  bool SupportsQuality() override { return false; }
  std::uint32_t GetDefaultQuality() override { return 10000; }
  bool HasConfigureDialog() override { return dialog_; }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override {
    configured.push_back({withQuality, parent});
    return true;
  }
  // Counts only encoders really handed out, so held returns to 0 when each of them is released. A
  // release after a null result would take it to -1.
  EncoderHandle AcquireEncoder() override {
    if (encoder_) ++held;
    return encoder_.get();
  }
  void ReleaseEncoder(EncoderHandle) override { --held; }

  // The arguments of each Configure call, in order, so a test can check both how often and with
  // what it was called.
  std::vector<std::pair<std::uint32_t, QWidget*>> configured;
  int held = 0;

private:
  std::unique_ptr<ImageEncoder> encoder_;
  bool dialog_;
};

// Supplies nothing but the entry list and the current entry, which is all these tests need; it
// makes no writers.
class TestFormat final : public MovieFormat {
public:
  TestFormat() : MovieFormat("Test") {}
  MovieWriterPtr CreateWriter(const WriterParams&) override { return nullptr; }
  void Initialize() override {}
  void Shutdown() override {}
};

class ExportDialog : public ::testing::Test {
protected:
  // The placement is remembered outside the dialog object and would carry over from one test to
  // the next.
  void SetUp() override {
    CFileDialogEx::ResetPlacementForTesting();
  }
  std::string File(const char* name) const { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(ExportDialog, OffersTheExportTypesAndTheChosenOneBecomesCurrent) {
  InstallImageEncoderDialogs();
  ImageSequenceFormat format;
  ASSERT_EQ(format.GetCount(), 3u);
  // Starting on the second entry shows that the preselected type comes from the format's current
  // entry and is not just the first in the list.
  format.SetCurrent(format.GetAt(1));  // PNG
  DesktopExportImageChooser chooser;

  bool qualityShown = false;
  std::string path = File("scene_00000012");
  WhenShowing([&](ExportImageDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Export Image");
    EXPECT_EQ(d.nameFilters(),
              (QStringList{"JPEG Image (*.jpg *.jpeg)", "PNG Image (*.png)", "Windows Bitmap (*.bmp)"}));
    EXPECT_EQ(d.selectedNameFilter(), "PNG Image (*.png)");
    EXPECT_EQ(d.SettingsText()->text(), "Click the Settings button to edit export preferences");
    EXPECT_EQ(d.SettingsButton()->text(), "S&ettings...");
    EXPECT_EQ(d.ExtraControl(ExportImageDialog::kSettingsButton), d.SettingsButton());
    // The button's geometry is in the dialog's coordinates, so this fails if the extra controls
    // end up outside the visible area.
    EXPECT_TRUE(d.rect().contains(d.SettingsButton()->geometry()));
    PickType(d, Qt::Key_Up);  // JPEG
    // Settings opens the JPEG options with their quality group.
    QTimer::singleShot(0, [&] {
      // This runs inside the loop that click() starts below, when the options dialog lies on top
      // of the export dialog. It has to be queued before the click, which returns only after the
      // options are closed.
      auto* options = dynamic_cast<JpegOptionsDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(options);
      qualityShown = !options->QualityGroup()->isHidden();
      options->reject();
    });
    d.SettingsButton()->click();
    // The cast calls accept() through QDialog, where it is public; the call is virtual, so the
    // dialog's own version still runs.
    static_cast<QDialog&>(d).accept();
  });
  ASSERT_TRUE(chooser.ChooseExportFile(path, format));
  EXPECT_TRUE(qualityShown);
  // The name was given without an extension and takes the one of the type chosen at the end, JPEG.
  EXPECT_EQ(path, File("scene_00000012.jpg"));
  EXPECT_EQ(format.GetCurrent(), format.GetAt(0));

  // Cancel changes neither the type nor the name.
  WhenShowing([](ExportImageDialog& d) {
    PickType(d, Qt::Key_Down);
    Type(d, "other.bmp");
    d.reject();
  });
  EXPECT_FALSE(chooser.ChooseExportFile(path, format));
  EXPECT_EQ(path, File("scene_00000012.jpg"));
  EXPECT_EQ(format.GetCurrent(), format.GetAt(0));
}

TEST_F(ExportDialog, SettingsFollowsTheChosenTypesDialog) {
  TestFormat format;
  // The raw pointers stay usable after the entries are handed over, because the format owns them
  // and outlives the checks.
  auto* missing = new TestEntry("Missing", nullptr, true);  // offers no type
  auto* plain = new TestEntry("Plain", std::make_unique<PngEncoder>(), false);
  auto* configurable = new TestEntry("Configurable", std::make_unique<BmpEncoder>(), true);
  format.InsertAt(std::unique_ptr<FormatOptions>(missing));
  format.InsertAt(std::unique_ptr<FormatOptions>(plain));
  format.InsertAt(std::unique_ptr<FormatOptions>(configurable));
  format.SetCurrent(configurable);

  ExportImageDialog dialog(File("frame"), format, nullptr);
  EXPECT_EQ(plain->held + configurable->held, 0);  // every encoder given back
  // The entry without an encoder is left out, so list row 0 is entry 1 and row 1 is entry 2. The
  // dialog has to map rows to entries and cannot use the row as an index.
  EXPECT_EQ(dialog.nameFilters(), (QStringList{"PNG Image (*.png)", "Windows Bitmap (*.bmp)"}));
  EXPECT_EQ(dialog.selectedNameFilter(), "Windows Bitmap (*.bmp)");
  EXPECT_EQ(dialog.ChosenEntry(), configurable);
  EXPECT_TRUE(dialog.SettingsButton()->isEnabled());

  // Both start as the opposite of what is expected, so the test fails if the callback never runs.
  bool enabledForPlain = true, enabledAgain = false;
  WhenShowing([&](ExportImageDialog& d) {
    PickType(d, Qt::Key_Up);
    enabledForPlain = d.SettingsButton()->isEnabled();
    PickType(d, Qt::Key_Down);
    enabledAgain = d.SettingsButton()->isEnabled();
    d.SettingsButton()->click();
    PickType(d, Qt::Key_Up);
    static_cast<QDialog&>(d).accept();
  });
  EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
  EXPECT_FALSE(enabledForPlain);
  EXPECT_TRUE(enabledAgain);
  ASSERT_EQ(configurable->configured.size(), 1u);
  // The 1 asks for the quality group, and the dialog passes itself as parent so that the options
  // open on top of it.
  EXPECT_EQ(configurable->configured[0].first, 1u);
  EXPECT_EQ(configurable->configured[0].second, &dialog);
  EXPECT_TRUE(plain->configured.empty());
  EXPECT_EQ(format.GetCurrent(), plain);
  EXPECT_EQ(dialog.GetPathName().toStdString(), File("frame.png"));
}

}  // namespace
