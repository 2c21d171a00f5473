// The compressor's configure dialog as the Format page opens it: the entry's
// saved state follows the dialog, whichever button closed it.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "output/avi/aviformat.h"
#include "output/movieformats.h"
#include "testsupport.h"
#include "vfw/vfw_ui.h"

using namespace testsupport;

namespace {

// QApplication keeps references to argc and argv for as long as it lives, so they are globals and
// not locals. The name is a writable array because argv takes char*.
int argc = 1;
char name[] = "output_aviconfigure_test";
char* argv[] = {name, nullptr};

// Runs `act` on the modal dialog once it is showing.
void WhenDialogShows(std::function<void(vfw::CompressorConfigureDialog&)> act) {
  // Must be called before Configure, which blocks while the dialog is open. The timer fires in the
  // dialog's own event loop, when it is the active modal widget. The function is copied into the
  // timer because it runs after this call has returned.
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<vfw::CompressorConfigureDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    act(*dialog);
  });
}

// Reads a setting back through a fresh encoder handle, so it sees the entry's saved state and not
// the dialog's controls. The result is -1 if the call does not write a value.
int SettingOf(AviOptions& entry, const std::string& key) {
  auto hic = static_cast<vfw::HIC>(entry.AcquireEncoder());
  int value = -1;
  vfw::ICGetSettingValue(hic, key, &value);
  entry.ReleaseEncoder(hic);
  return value;
}

class AviConfigure : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Only an application made here is deleted later; if one existed already, app_ stays null and
    // the delete does nothing.
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    vfw::InstallConfigureDialog();
  }
  static void TearDownTestSuite() {
    vfw::ICSetConfigureDialog(nullptr);
    delete app_;
    app_ = nullptr;
  }
  static QApplication* app_;
  // Declared before avi_, so it is in place when the formats are created and goes after them.
  ScratchRegistry registry_;
  MovieFormatPtr avi_ = CreateMovieFormat(FORMAT_AVI);
};

QApplication* AviConfigure::app_ = nullptr;

// Runs the dialog twice on one entry: the first run saves 7, the second starts from 7, changes the
// control to 20 and cancels, and 7 must remain.
TEST_F(AviConfigure, OkStoresTheChangedSettingCancelKeepsTheOldOne) {
  auto* cinepak = dynamic_cast<AviOptions*>(avi_->FindByName("Cinepak"));
  ASSERT_TRUE(cinepak);
  EXPECT_TRUE(cinepak->GetState().empty());

  WhenDialogShows([](vfw::CompressorConfigureDialog& dialog) {
    auto* strips = qobject_cast<QSpinBox*>(dialog.ControlFor("strips"));
    ASSERT_TRUE(strips);
    EXPECT_EQ(strips->value(), 3);
    EXPECT_EQ(strips->maximum(), 32);
    strips->setValue(7);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_TRUE(cinepak->Configure(0, nullptr));
  ASSERT_FALSE(cinepak->GetState().empty());
  EXPECT_EQ(SettingOf(*cinepak, "strips"), 7);

  WhenDialogShows([](vfw::CompressorConfigureDialog& dialog) {
    auto* strips = qobject_cast<QSpinBox*>(dialog.ControlFor("strips"));
    ASSERT_TRUE(strips);
    EXPECT_EQ(strips->value(), 7);  // the dialog starts from the saved state
    strips->setValue(20);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  // Configure returns true after Cancel too, so the result does not tell which button was pressed;
  // only the saved state does.
  EXPECT_TRUE(cinepak->Configure(0, nullptr));
  EXPECT_EQ(SettingOf(*cinepak, "strips"), 7);
}

TEST_F(AviConfigure, ChoicesOfferTheEncodersOwnValues) {
  auto* x264 = dynamic_cast<AviOptions*>(avi_->FindByName("H.264 (x264)"));
  ASSERT_TRUE(x264);
  WhenDialogShows([](vfw::CompressorConfigureDialog& dialog) {
    auto* preset = qobject_cast<QComboBox*>(dialog.ControlFor("preset"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->currentText(), "Medium");
    // The position in the list is also the stored value, as the 0 read back below shows.
    preset->setCurrentIndex(0);  // Ultra fast
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_TRUE(x264->Configure(0, nullptr));
  EXPECT_EQ(SettingOf(*x264, "preset"), 0);

  // The chosen preset is one x264 takes: a recording with it works.
  TempDir dir;
  RecordingUI ui;
  // CreateWriter works from the format's current entry, so this has to come first.
  avi_->SetCurrent(x264);
  MovieWriterPtr writer = avi_->CreateWriter(WriterParams{});
  const FrameFormat format(64, 48, 24);
  ASSERT_TRUE(writer->Open(format, dir.File("fast.avi"), nullptr));
  const auto bits = MakeFrame(format, 0);
  EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
  writer->Close();
  EXPECT_TRUE(ui.messages.empty());
  // Read only after Close, when the file is complete.
  EXPECT_EQ(Probe(dir.File("fast.avi")).frames, 1);
}

TEST_F(AviConfigure, EveryCompressorsSettingsAreAcceptedByItsEncoder) {
  // Each choice of each setting, one at a time, must open the encoder.
  TempDir dir;
  RecordingUI ui;
  for (std::size_t i = 1; i < avi_->GetCount(); ++i) {
    auto* entry = dynamic_cast<AviOptions*>(avi_->GetAt(static_cast<std::ptrdiff_t>(i)));
    ASSERT_TRUE(entry);
    auto hic = static_cast<vfw::HIC>(entry->AcquireEncoder());
    // The list is kept as a copy, so the encoder can be released before the dialog and the writer
    // come to use the entry.
    const auto settings = vfw::ICGetSettings(hic);
    entry->ReleaseEncoder(hic);
    for (const auto& s : settings) {
      // Steps by a third of the range but by at least 1: 0 to 9 gives 0, 3, 6 and 9, while a range
      // narrower than 6 is tried in full. Each OK saves the entry's state, so a setting keeps its
      // last tried value while the next one is varied.
      for (int v = s.minimum; v <= s.maximum; v += std::max(1, (s.maximum - s.minimum) / 3)) {
        SCOPED_TRACE(entry->GetName() + " " + s.key + "=" + std::to_string(v));
        // Capturing by reference works because Configure does not return until the dialog is
        // closed, while s and v are still in scope.
        WhenDialogShows([&](vfw::CompressorConfigureDialog& dialog) {
          QWidget* control = dialog.ControlFor(s.key);
          if (auto* box = qobject_cast<QComboBox*>(control)) box->setCurrentIndex(v);
          else if (auto* spin = qobject_cast<QSpinBox*>(control)) spin->setValue(v);
          else if (auto* check = qobject_cast<QCheckBox*>(control)) check->setChecked(v != 0);
          dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        ASSERT_TRUE(entry->Configure(0, nullptr));
        avi_->SetCurrent(entry);
        MovieWriterPtr writer = avi_->CreateWriter(WriterParams{});
        // Uses a depth the entry itself accepts, since the compressors may differ in what they
        // take.
        const FrameFormat format(64, 48, ChooseFrameDepth(entry->GetCapabilities(), 0));
        ASSERT_TRUE(writer->Open(format, dir.File("s.avi"), nullptr));
        const auto bits = MakeFrame(format, 0);
        EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
        writer->Close();
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
      }
    }
  }
}

}  // namespace
