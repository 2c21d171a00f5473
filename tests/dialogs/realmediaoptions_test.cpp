// The RealMedia Options dialog through its real widgets: the audience presets,
// the radio groups, typed bit rates and qualities, and what OK and Cancel
// leave in the settings.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "dialogs/realmediaoptionsdialog.h"
#include "dialogtest.h"
#include "output/movieformats.h"

namespace {

using dialogtest::Messages;

RealMediaSettings Preset(int row) {
  const RealAudience& a = kRealAudiences[static_cast<std::size_t>(row)];
  RealMediaSettings s;
  s.encodingType = a.type;
  s.quality = a.quality;
  s.avgBitrate = a.average;
  s.maxBitrate = a.maximum;
  return s;
}

// The dialog shown and active, so that fields get and lose the focus as a user's do.
struct Shown {
  RealMediaSettings settings;
  RealMediaOptionsDialog dialog;
  explicit Shown(const RealMediaSettings& s) : settings(s), dialog(settings, nullptr) {
    Messages().clear();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  std::string Selected() const { return dialog.AudienceList()->currentText().toStdString(); }
  // Types `text` over a field's text, then moves the focus on.
  void TypeAndLeave(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    dialog.LatencyEdit()->setFocus();
  }
  void Click(QRadioButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2)); }
};

struct Fields {
  std::string selected, constant, average, maximum, quality;
};

Fields Read(const Shown& s) {
  const auto& d = s.dialog;
  return {s.Selected(), d.ConstantEdit()->text().toStdString(), d.AverageEdit()->text().toStdString(),
          d.MaximumEdit()->text().toStdString(), d.QualityEdit()->text().toStdString()};
}

void ExpectFields(const Shown& s, const Fields& want) {
  const Fields got = Read(s);
  EXPECT_EQ(got.selected, want.selected);
  EXPECT_EQ(got.constant, want.constant);
  EXPECT_EQ(got.average, want.average);
  EXPECT_EQ(got.maximum, want.maximum);
  EXPECT_EQ(got.quality, want.quality);
}

TEST(RealMediaOptionsDialog, OpensOnThePresetTheSettingsMatchOrOnCustom) {
  dialogtest::TempHome home;
  {
    Shown s{RealMediaSettings{}};  // the writer's defaults match no preset
    ExpectFields(s, {"Custom", "56 Kbps", "56 Kbps", "112 Kbps", "75%"});
    EXPECT_EQ(s.dialog.AudienceList()->count(), 16);
    EXPECT_TRUE(s.dialog.ConstantButton()->isChecked());
    EXPECT_FALSE(s.dialog.VariableButton()->isChecked());
    EXPECT_TRUE(s.dialog.ConstantEdit()->isEnabled());
    EXPECT_FALSE(s.dialog.MaximumEdit()->isEnabled());
    EXPECT_FALSE(s.dialog.AverageButton()->isEnabled());
    EXPECT_FALSE(s.dialog.MaximumLabel()->isEnabled());
    EXPECT_EQ(s.dialog.LatencyEdit()->text(), "4");
    EXPECT_TRUE(s.dialog.AudienceList()->hasFocus());
  }
  {
    Shown s{Preset(5)};
    ExpectFields(s, {"Corporate LAN or cable modem/DSL (256 Kbps)", "225 Kbps", "225 Kbps", "256 Kbps", "70%"});
    EXPECT_EQ(s.dialog.AudienceList()->count(), 15) << "no Custom entry while a preset matches";
  }
  {
    Shown s{Preset(13)};
    ExpectFields(s, {"VBR download (1 Mbps)", "1 Mbps", "1 Mbps", "2 Mbps", "92%"});
    EXPECT_TRUE(s.dialog.VariableButton()->isChecked());
    EXPECT_TRUE(s.dialog.AverageButton()->isChecked());
    EXPECT_TRUE(s.dialog.AverageEdit()->isEnabled());
    EXPECT_FALSE(s.dialog.QualityEdit()->isEnabled());
    EXPECT_FALSE(s.dialog.ConstantEdit()->isEnabled());
  }
}

TEST(RealMediaOptionsDialog, ChoosingAnEncodingType) {
  dialogtest::TempHome home;
  {
    // Row 6 made variable: 350000 / 384000 is no preset; the maximum stays above 351000.
    Shown s{Preset(6)};
    s.Click(s.dialog.VariableButton());
    EXPECT_EQ(s.Selected(), "Custom");
    EXPECT_EQ(s.dialog.Current().type, 1);
    EXPECT_EQ(s.dialog.Current().average, 350000u);
    EXPECT_EQ(s.dialog.Current().maximum, 384000u);
    EXPECT_EQ(s.dialog.MaximumEdit()->text(), "384 Kbps");
    EXPECT_TRUE(s.dialog.AverageButton()->isChecked());
    // By quality, then back to constant: the constant preset row 6 again.
    s.Click(s.dialog.QualityButton());
    EXPECT_EQ(s.dialog.Current().type, 2);
    EXPECT_TRUE(s.dialog.QualityEdit()->isEnabled());
    EXPECT_FALSE(s.dialog.AverageEdit()->isEnabled());
    s.Click(s.dialog.ConstantButton());
    EXPECT_EQ(s.Selected(), "Corporate LAN or cable modem/DSL (384 Kbps)");
    EXPECT_TRUE(s.dialog.ConstantButton()->isChecked());
    // Variable returns to the kind chosen last.
    s.Click(s.dialog.VariableButton());
    EXPECT_EQ(s.dialog.Current().type, 2);
  }
  {
    // A maximum below the average rises to just above it when the type becomes 1.
    RealMediaSettings low;
    low.encodingType = 0;
    low.avgBitrate = 100000;
    low.maxBitrate = 50000;
    Shown s{low};
    s.Click(s.dialog.VariableButton());
    EXPECT_EQ(s.dialog.Current().maximum, 101000u);
    EXPECT_EQ(s.dialog.MaximumEdit()->text(), "101 Kbps");
  }
}

TEST(RealMediaOptionsDialog, TypedBitRatesAndQualities) {
  dialogtest::TempHome home;
  {
    // Row 11: "2m" as the average makes the values custom and lifts the maximum.
    Shown s{Preset(11)};
    s.TypeAndLeave(s.dialog.AverageEdit(), "2m");
    EXPECT_EQ(s.Selected(), "Custom");
    EXPECT_EQ(s.dialog.Current().average, 2000000u);
    EXPECT_EQ(s.dialog.Current().maximum, 2010000u);
    EXPECT_EQ(s.dialog.MaximumEdit()->text(), "2.01 Mbps");
    EXPECT_EQ(s.dialog.AverageEdit()->text(), "2 Mbps");
  }
  struct Case {
    const char* typed;
    std::uint32_t average;
    const char* shown;
  };
  const Case rates[] = {
      {"5 kbps", 10000, "10 Kbps"}, {"20 Mbps", 10000000, "10 Mbps"}, {"no digits", 56000, "56 Kbps"},
      {"1.5m", 1500000, "1.50 Mbps"}, {"225000", 225000, "225 Kbps"}, {"99999.5", 100000, "100 Kbps"},
  };
  for (const Case& c : rates) {
    Shown s{RealMediaSettings{}};
    s.TypeAndLeave(s.dialog.ConstantEdit(), c.typed);
    EXPECT_EQ(s.dialog.Current().average, c.average) << c.typed;
    EXPECT_EQ(s.dialog.ConstantEdit()->text().toStdString(), c.shown) << c.typed;
    EXPECT_EQ(s.dialog.AverageEdit()->text().toStdString(), c.shown) << c.typed;
  }
  const Case qualities[] = {
      {"150 %", 100, "100%"}, {"0", 1, "1%"}, {"12x", 75, "75%"}, {"40%", 40, "40%"}, {" 7 ", 7, "7%"}, {"%", 75, "75%"},
  };
  for (const Case& c : qualities) {
    RealMediaSettings q;
    q.encodingType = 2;
    Shown s{q};
    s.TypeAndLeave(s.dialog.QualityEdit(), c.typed);
    EXPECT_EQ(s.dialog.Current().quality, c.average) << c.typed;
    EXPECT_EQ(s.dialog.QualityEdit()->text().toStdString(), c.shown) << c.typed;
  }
}

TEST(RealMediaOptionsDialog, OkWritesTheSettingsAndCancelNothing) {
  dialogtest::TempHome home;
  {
    RealMediaSettings start;
    Shown s{start};
    s.TypeAndLeave(s.dialog.ConstantEdit(), "300k");
    s.dialog.LatencyEdit()->setText("2.5");
    s.dialog.LossProtectionBox()->setChecked(true);
    s.dialog.VideoModeList()->setCurrentIndex(s.dialog.VideoModeList()->findText("Sharpest image"));
    s.dialog.reject();
    EXPECT_EQ(s.settings.ToBytes(), start.ToBytes()) << "Cancel after edits changes nothing";
  }
  {
    Shown s{RealMediaSettings{}};
    // Typed but not yet left: OK reads the field of the type.
    s.dialog.ConstantEdit()->setFocus();
    s.dialog.ConstantEdit()->selectAll();
    QTest::keyClicks(s.dialog.ConstantEdit(), "300k");
    s.dialog.LatencyEdit()->setText("2.5");
    s.dialog.LossProtectionBox()->setChecked(true);
    s.dialog.VideoModeList()->setCurrentIndex(s.dialog.VideoModeList()->findText("Sharpest image"));
    s.dialog.accept();
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.settings.encodingType, 0);
    EXPECT_EQ(s.settings.avgBitrate, 300000u);
    EXPECT_EQ(s.settings.maxBitrate, 112000u);
    EXPECT_EQ(s.settings.quality, 75);
    EXPECT_EQ(s.settings.startupLatency, 2.5f);
    EXPECT_EQ(s.settings.lossProtection, 1);
    EXPECT_STREQ(VideoModeName(s.settings.videoMode), "sharp") << "each text gives its own mode";
  }
  {
    // A preset chosen from the list gives its row's values.
    Shown s{RealMediaSettings{}};
    s.dialog.AudienceList()->setCurrentIndex(14);
    emit s.dialog.AudienceList()->activated(14);
    EXPECT_TRUE(s.dialog.VariableButton()->isChecked());
    s.dialog.accept();
    EXPECT_EQ(s.settings.encodingType, 1);
    EXPECT_EQ(s.settings.avgBitrate, 1500000u);
    EXPECT_EQ(s.settings.maxBitrate, 3000000u);
    EXPECT_EQ(s.settings.quality, 95);
  }
  {
    // A latency that is no number keeps the dialog open and the settings as they were.
    RealMediaSettings start;
    Shown s{start};
    s.dialog.LatencyEdit()->setText("soon");
    s.dialog.accept();
    EXPECT_TRUE(s.dialog.isVisible());
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].contains("number of seconds")) << Messages()[0].toStdString();
    EXPECT_EQ(s.settings.ToBytes(), start.ToBytes());
  }
}

TEST(RealMediaOptionsDialog, VideoModesPairWithTheirTexts) {
  dialogtest::TempHome home;
  const char* texts[] = {"Normal motion video", "Smoothest motion", "Sharpest image", "Slide show"};
  const char* modes[] = {"normal", "smooth", "sharp", "slideshow"};
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    RealMediaSettings settings;
    settings.videoMode = mode;
    Shown s{settings};
    EXPECT_EQ(s.dialog.VideoModeList()->currentText().toStdString(), texts[mode]);
    s.dialog.accept();
    EXPECT_STREQ(VideoModeName(s.settings.videoMode), modes[mode]);
  }
  // The list is in the texts' order.
  Shown s{RealMediaSettings{}};
  QStringList items;
  for (int i = 0; i < s.dialog.VideoModeList()->count(); ++i) items << s.dialog.VideoModeList()->itemText(i);
  QStringList sorted = items;
  sorted.sort();
  EXPECT_EQ(items, sorted);
}

// The options entry of the real format shows the dialog once the desktop has
// installed it; Configure answers true after OK and after Cancel alike.
TEST(RealMediaOptionsDialog, TheOptionsEntryShowsIt) {
  dialogtest::TempHome home;
  InstallRealMediaDialogs();
  MovieFormatPtr format = CreateMovieFormat(FORMAT_REALMEDIA);
  ASSERT_TRUE(format && format->HasOptions()) << "the SDK beside the tests";
  auto* options = static_cast<RealMediaOptions*>(format->GetAt(0));
  ASSERT_TRUE(options->HasConfigureDialog());
  for (bool confirm : {false, true}) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = dynamic_cast<RealMediaOptionsDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog);
      shown = true;
      // The Corporate LAN 256 Kbps preset.
      dialog->AudienceList()->setCurrentIndex(5);
      emit dialog->AudienceList()->activated(5);
      if (confirm) dialog->accept();
      else dialog->reject();
    });
    EXPECT_TRUE(options->Configure(0, nullptr));
    EXPECT_TRUE(shown);
    EXPECT_EQ(options->Settings().avgBitrate, confirm ? 225000u : 56000u) << confirm;
  }
  SetRealMediaDialogs(nullptr);
}

}  // namespace
