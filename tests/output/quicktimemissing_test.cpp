// The QuickTime format when the movie toolbox cannot be loaded: the missing
// dialog (unless silenced), an empty list, no writer; the start-up check
// always shows the dialog, without its check box.
#include "app/base/regkey.h"
#include "output/movieformats.h"
#include "output/quicktime/quicktimeformat.h"
#include "quicktime/QTMLClient.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

class RecordingShell : public QuickTimeShell {
 public:
  RecordingShell() { SetQuickTimeShell(this); }
  ~RecordingShell() override { SetQuickTimeShell(nullptr); }
  void ShowMissing(bool checkOnly) override { shown.push_back(checkOnly); }
  void CenterNextDialogOver(QWidget*) override {}
  void StopCentring() override {}
  std::vector<bool> shown;  // the checkOnly of each showing
};

class MissingToolbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client layer has not loaded the library in this process yet.
    ASSERT_FALSE(QTMLClientLoaded());
    QTMLClientSetLibraryPath((dir_.path() + "/libQuickTime.so").c_str());
  }
  void TearDown() override { QTMLClientSetLibraryPath(nullptr); }
  void SetSilent(std::optional<std::uint32_t> value) {
    RegKey app(registry::HKEY_CURRENT_USER, 129, true);
    if (value) app.SetDWord("SilentQuickTimeFail", *value);
    else app.DeleteValue("SilentQuickTimeFail");
  }
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
};

TEST_F(MissingToolbox, FormatCreationAndTheStartUpCheck) {
  struct Case {
    std::optional<std::uint32_t> silent;
    std::vector<bool> atCreation;  // what the format's creation showed
  };
  const Case cases[] = {{std::nullopt, {false}}, {0, {false}}, {1, {}}, {7, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent ? std::to_string(*c.silent) : "absent");
    SetSilent(c.silent);
    RecordingShell shell;
    EXPECT_FALSE(IsFormatAvailable(FORMAT_QUICKTIME));
    MovieFormatPtr format = CreateMovieFormat(FORMAT_QUICKTIME);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->GetName(), "QuickTime Movie");
    EXPECT_FALSE(format->HasOptions());
    EXPECT_EQ(format->GetCurrent(), nullptr);
    EXPECT_EQ(format->CreateWriter(WriterParams{}), nullptr);
    EXPECT_EQ(shell.shown, c.atCreation);
    // The start-up check shows the dialog whatever the setting says, without its box.
    shell.shown.clear();
    EXPECT_FALSE(CheckQuickTime());
    EXPECT_EQ(shell.shown, std::vector<bool>{true});
    EXPECT_FALSE(QTMLClientLoaded());
  }
  EXPECT_TRUE(ui_.messages.empty());
}

// Without the desktop's dialog the missing toolbox is a warning naming the file.
TEST_F(MissingToolbox, WithoutTheDesktopItIsAWarning) {
  MovieFormatPtr format = CreateMovieFormat(FORMAT_QUICKTIME);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0],
            "Apple QuickTime is not available (" + dir_.path() +
                "/libQuickTime.so cannot be loaded or started): QuickTime movies cannot be made");
  EXPECT_EQ(ui_.icons[0], UserInterface::Icon::Exclamation);
}

TEST(ToolboxPresent, StartUpCheckPasses) {
  RecordingUI ui;
  EXPECT_TRUE(CheckQuickTime());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(QTMLClientLoaded());
}

TEST(DownloadPage, SettingOrDefault) {
  ScratchRegistry registry;
  EXPECT_EQ(QuickTimeDownloadPage(), "https://www.marrowline.example/reelwright/quicktime.html");
  RegKey app(registry::HKEY_CURRENT_USER, 129, true);
  app.SetString("QuickTimeDownloadPage", "https://example.org/qt");
  EXPECT_EQ(QuickTimeDownloadPage(), "https://example.org/qt");
  app.SetString("QuickTimeDownloadPage", "");
  EXPECT_EQ(QuickTimeDownloadPage(), "https://www.marrowline.example/reelwright/quicktime.html");
  EXPECT_FALSE(IsQuickTimeFailSilenced());
  SetQuickTimeFailSilenced();
  EXPECT_TRUE(IsQuickTimeFailSilenced());
}

}  // namespace
