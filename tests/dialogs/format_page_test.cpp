/*
 * Drives the picture format page through its lists, slider, check box and buttons, and checks both
 * the controls and what is saved. Formats builds small formats with known entries when the test
 * document asks for one; Fixture joins it to a document and a page, and Open fills the page's
 * fields and initializes it. Most tests then switch between formats whose rules differ, to show
 * that the user's own settings come back afterwards. The last two leave out Formats and use the
 * document's standard formats.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "dialogs/formatpage.h"
#include "dialogtest.h"
#include "stringtable.h"
#include "testdocument.h"

using dialogtest::Messages;
using dialogtest::TestDocument;
using dialogtest::TestFormat;
using dialogtest::TestOptions;

namespace {

// AVI: "None" (no quality) and a compressor with quality, both with key frames free;
// QuickTime and RealMedia: nothing installed; Windows Media: key frames fixed;
// images: no key frames at all.
struct Formats {
  // Set when Make builds the format they belong to, and null until then. They only point at
  // entries handed out by the format and own nothing.
  TestOptions* none = nullptr;
  TestOptions* codec = nullptr;
  TestOptions* wmv = nullptr;
  TestOptions* jpeg = nullptr;
  TestOptions* png = nullptr;

  MovieFormatPtr Make(FormatIndex index) {
    auto format = MovieFormatPtr(new TestFormat(GetFormatName(index)));
    // The cast is valid because the object was created as a TestFormat on the line before. The
    // plain pointer is only for adding entries; ownership leaves through the return value.
    auto* f = static_cast<TestFormat*>(format.get());
    if (index == FORMAT_AVI) {
      // The last argument is the default quality in hundredths of a percent, so 2500 is 25%. The
      // flag before it tells whether the entry has a quality that can be set.
      none = f->Add("None", 0x106, false, 2500);
      codec = f->Add("Codec", 0x103, true, 7500);
      codec->configurable = true;
    } else if (index == FORMAT_WINDOWS_MEDIA) {
      wmv = f->Add("WMV", 0x306, true, 8000);
    } else if (index == FORMAT_IMAGE_SEQUENCE) {
      jpeg = f->Add("JPEG", 0x006, true, 9000);
      png = f->Add("PNG", 0x006, false, 10000);
    }
    return format;
  }
};

// The members are built in this order and depend on it: the document's lambda uses `made`, and the
// page keeps to the document. As the lambda holds `this`, a Fixture must stay where it was
// created.
struct Fixture {
  Formats made;
  TestDocument doc{[this](FormatIndex i) { return made.Make(i); }};
  CPictureFormatPage page{&doc};

  // The fields are the page's input and have to be filled before Init, which sets the controls
  // from them.
  void Open(int format, std::uint32_t quality, std::uint32_t keyframes, std::uint32_t interval = 15) {
    page.formatIndex = format;
    page.quality = quality;
    page.keyframesEnabled = keyframes;
    page.keyframeRate = interval;
    page.Init();
  }
  void ChooseFormat(int i) { page.FormatList()->setCurrentIndex(i); }
  // Looks the entry up by name, so tests do not depend on the order of the list. An unknown name
  // gives -1 and fails here, but the assertion leaves only this helper and the test goes on.
  void ChooseEntry(const char* name) {
    int i = page.CompressorList()->findText(name);
    ASSERT_GE(i, 0) << name;
    page.CompressorList()->setCurrentIndex(i);
  }
};

}  // namespace

TEST(FormatPage, QualityIsKeptWhileAnEntryWithoutQualityIsShown) {
  Fixture f;
  // The page opens on "None", which has no quality. The 6000 given here is kept in the background
  // and shows as 60% once "Codec" is chosen.
  f.Open(FORMAT_AVI, 6000, 0);
  f.ChooseEntry("Codec");
  EXPECT_TRUE(f.page.QualitySlider()->isEnabled());
  EXPECT_EQ(f.page.QualitySlider()->value(), 6000);
  EXPECT_EQ(f.page.PercentLabel()->text(), "60%");
  f.page.QualitySlider()->setValue(3000);

  // "None": disabled, shows its default; Default is disabled with it.
  f.ChooseEntry("None");
  EXPECT_FALSE(f.page.QualitySlider()->isEnabled());
  EXPECT_FALSE(f.page.DefaultButton()->isEnabled());
  // The slider now shows 2500 only as information. It must not replace the 3000 set by the user,
  // which is expected again further down.
  EXPECT_EQ(f.page.QualitySlider()->value(), 2500);
  // Another format whose entry has no quality either: its default, still disabled.
  f.ChooseFormat(FORMAT_IMAGE_SEQUENCE);
  f.ChooseEntry("PNG");
  EXPECT_EQ(f.page.QualitySlider()->value(), 10000);
  EXPECT_FALSE(f.page.QualitySlider()->isEnabled());
  // Back to a compressor with quality: the slider returns to where the user left it.
  f.ChooseFormat(FORMAT_AVI);
  f.ChooseEntry("Codec");
  EXPECT_TRUE(f.page.QualitySlider()->isEnabled());
  EXPECT_EQ(f.page.QualitySlider()->value(), 3000);
  EXPECT_EQ(f.page.PercentLabel()->text(), "30%");
  // Default sets the entry's own default quality.
  f.page.DefaultButton()->click();
  EXPECT_EQ(f.page.QualitySlider()->value(), 7500);
  f.page.ConfigureButton()->click();
  EXPECT_EQ(f.made.codec->configured, std::vector<std::uint32_t>{0});
}

TEST(FormatPage, KeyFramesForcedOnByAFormatComeBackAsTheUserLeftThem) {
  // Both states are tried, because a page that simply cleared or set the box on return would pass
  // with one of them.
  for (bool userChecked : {false, true}) {
    Fixture f;
    f.Open(FORMAT_AVI, 10000, 0, 15);
    f.ChooseEntry("Codec");
    if (userChecked) f.page.KeyframeCheck()->click();
    EXPECT_EQ(f.page.KeyframeCheck()->isChecked(), userChecked);
    EXPECT_EQ(f.page.IntervalEdit()->isEnabled(), userChecked);

    // Windows Media forces key frames: checked, locked, interval in seconds.
    f.ChooseFormat(FORMAT_WINDOWS_MEDIA);
    EXPECT_TRUE(f.page.KeyframeCheck()->isChecked());
    EXPECT_FALSE(f.page.KeyframesFree());
    // The interval can be edited here even if the user had left the box clear, since the forced
    // box counts as checked.
    EXPECT_TRUE(f.page.IntervalEdit()->isEnabled());
    EXPECT_EQ(f.page.UnitLabel()->text(), QString::fromStdString(LoadResString(138)));
    f.page.KeyframeCheck()->click();
    EXPECT_TRUE(f.page.KeyframeCheck()->isChecked()) << "a forced box is set again at once";

    // Image sequences have no key frames: the box is off and disabled.
    f.ChooseFormat(FORMAT_IMAGE_SEQUENCE);
    EXPECT_FALSE(f.page.KeyframeCheck()->isEnabled());
    EXPECT_FALSE(f.page.KeyframeCheck()->isChecked());
    EXPECT_EQ(f.page.UnitLabel()->text(), QString::fromStdString(LoadResString(137)));

    f.ChooseFormat(FORMAT_AVI);
    // On the way the box was forced on by one format and off by the next. The user's state can
    // therefore not be read back from the box and has to be remembered apart from it.
    EXPECT_EQ(f.page.KeyframeCheck()->isChecked(), userChecked) << userChecked;
    EXPECT_EQ(f.page.IntervalEdit()->isEnabled(), userChecked);
    EXPECT_TRUE(f.page.KeyframesFree());
  }
}

TEST(FormatPage, WindowsMediaLabelsTheSliderByMotionAndClarity) {
  Fixture f;
  f.Open(FORMAT_WINDOWS_MEDIA, 10000, 0);
  // isHidden tells whether the label itself was hidden. The page is never shown in this test, so
  // isVisible would be false for the label in either case.
  EXPECT_TRUE(f.page.PercentLabel()->isHidden());
  EXPECT_EQ(f.page.LowLabel()->text(), QString::fromStdString(LoadResString(256)));
  EXPECT_EQ(f.page.HighLabel()->text(), QString::fromStdString(LoadResString(257)));
  f.ChooseFormat(FORMAT_AVI);
  EXPECT_FALSE(f.page.PercentLabel()->isHidden());
  EXPECT_EQ(f.page.LowLabel()->text(), QString::fromStdString(LoadResString(258)));
  EXPECT_EQ(f.page.HighLabel()->text(), QString::fromStdString(LoadResString(259)));
}

TEST(FormatPage, AFormatWithoutEntriesIsMarkedNotAvailable) {
  Fixture f;
  f.Open(FORMAT_AVI, 10000, 0);
  const QString suffix = QString::fromStdString(LoadResString(260));
  // Not created yet: the availability test of the platform decides.
  EXPECT_EQ(f.page.FormatItemText(FORMAT_AVI), QString::fromStdString(GetFormatName(FORMAT_AVI)));
  EXPECT_TRUE(f.page.FormatItemAvailable(FORMAT_AVI));
  // Shown: QuickTime has no entries here.
  f.ChooseFormat(FORMAT_QUICKTIME);
  EXPECT_FALSE(f.page.FormatItemAvailable(FORMAT_QUICKTIME));
  EXPECT_EQ(f.page.FormatItemText(FORMAT_QUICKTIME),
            QString::fromStdString(GetFormatName(FORMAT_QUICKTIME)) + suffix);
  // The closed field says so as well as the open list, and the note is not repeated.
  EXPECT_EQ(f.page.FormatList()->currentText(), f.page.FormatItemText(FORMAT_QUICKTIME));
  // Leaves the format and comes back, so that a note added at each visit would show up twice.
  f.ChooseFormat(FORMAT_AVI);
  f.ChooseFormat(FORMAT_QUICKTIME);
  EXPECT_EQ(f.page.FormatList()->currentText(),
            QString::fromStdString(GetFormatName(FORMAT_QUICKTIME)) + suffix);
  EXPECT_EQ(f.page.FormatList()->itemText(FORMAT_AVI), QString::fromStdString(GetFormatName(FORMAT_AVI)));
  EXPECT_EQ(f.page.CompressorList()->count(), 0);
  EXPECT_FALSE(f.page.CompressorList()->isEnabled());
  EXPECT_FALSE(f.page.ConfigureButton()->isEnabled());
  EXPECT_FALSE(f.page.QualitySlider()->isEnabled());
  EXPECT_EQ(f.page.Chosen(FORMAT_QUICKTIME), nullptr);
  // The two markers differ and are 16 x 9 each.
  QImage glyphs = CPictureFormatPage::MarkerGlyphs();
  // The two markers lie side by side in one image, 2 x 16 pixels wide, the second starting at x =
  // 16.
  ASSERT_EQ(glyphs.size(), QSize(32, 9));
  EXPECT_NE(glyphs.copy(0, 0, 16, 9), glyphs.copy(16, 0, 16, 9));
  EXPECT_NE(glyphs.copy(0, 0, 16, 9), QImage(16, 9, glyphs.format()));
}

TEST(FormatPage, EntriesReachTheFormatsOnlyOnApply) {
  Fixture f;
  f.Open(FORMAT_AVI, 10000, 0);
  auto* avi = f.doc.GetFormat(FORMAT_AVI, true);
  // "None" was added first and is the current entry at the start, as "JPEG" is for the images;
  // both must stay so until the page is applied.
  ASSERT_EQ(avi->GetCurrent(), f.made.none);
  f.ChooseEntry("Codec");
  f.ChooseFormat(FORMAT_IMAGE_SEQUENCE);
  f.ChooseEntry("PNG");
  EXPECT_EQ(avi->GetCurrent(), f.made.none);
  EXPECT_EQ(f.doc.GetFormat(FORMAT_IMAGE_SEQUENCE, true)->GetCurrent(), f.made.jpeg);
  // Returning to a format shows the entry chosen on this page.
  f.ChooseFormat(FORMAT_AVI);
  EXPECT_EQ(f.page.CompressorList()->currentText(), "Codec");
  f.page.QualitySlider()->setValue(4200);
  // SaveData comes first and checks the input, then OnApply hands over the choices. Afterwards the
  // image format has its new entry too, although AVI is the one shown: choices for formats visited
  // earlier are applied as well.
  ASSERT_TRUE(f.page.SaveData());
  ASSERT_TRUE(f.page.OnApply());
  EXPECT_EQ(avi->GetCurrent(), f.made.codec);
  EXPECT_EQ(f.doc.GetFormat(FORMAT_IMAGE_SEQUENCE, true)->GetCurrent(), f.made.png);
  EXPECT_EQ(f.page.formatIndex, static_cast<int>(FORMAT_AVI));
  EXPECT_EQ(f.page.quality, 4200u);
}

TEST(FormatPage, KeyFrameIntervalRange) {
  // The values on both sides of each limit: 1 and 1000 are accepted, 0, 1001 and an empty text are
  // refused with exactly one message.
  for (auto [text, ok] : {std::pair{"0", false}, {"1", true}, {"1000", true}, {"1001", false}, {"", false}}) {
    // The message list is shared by the whole test program, so it is emptied before each text is
    // tried.
    Messages().clear();
    Fixture f;
    f.Open(FORMAT_AVI, 10000, 1, 15);
    f.page.IntervalEdit()->setText(text);
    EXPECT_EQ(f.page.SaveData(), ok) << text;
    EXPECT_EQ(Messages().size(), ok ? 0 : 1) << text;
    if (ok) {
      EXPECT_EQ(f.page.keyframeRate, QString(text).toUInt());
    }
  }
}

TEST(FormatPage, EverythingIsDisabledWhileAMovieIsOpen) {
  Fixture f;
  // Set before Open, so that the page is initialized with the movie already open.
  f.doc.movieOpen = true;
  f.Open(FORMAT_AVI, 10000, 0);
  for (int id : {CPictureFormatPage::kFormatList, CPictureFormatPage::kCompressorList,
                 CPictureFormatPage::kConfigure, CPictureFormatPage::kSlider,
                 CPictureFormatPage::kDefault, CPictureFormatPage::kKeyframeCheck,
                 CPictureFormatPage::kInterval})
    EXPECT_FALSE(FindControl(&f.page, id)->isEnabled()) << id;
}

TEST(FormatPage, TheProgramsOwnFormats) {
  // The real formats: every name listed, AVI and image sequences available, and
  // their entries shown.
  TestDocument doc;
  CPictureFormatPage page(&doc);
  page.formatIndex = FORMAT_IMAGE_SEQUENCE;
  page.Init();
  // Formats that cannot be used are listed as well. Their text carries the note after the name,
  // which is why the names are compared with startsWith.
  ASSERT_EQ(page.FormatList()->count(), static_cast<int>(FORMAT_COUNT));
  for (FormatIndex i = 0; i < FORMAT_COUNT; ++i)
    EXPECT_TRUE(page.FormatItemText(static_cast<int>(i)).startsWith(QString::fromStdString(GetFormatName(i))));
  EXPECT_TRUE(page.FormatItemAvailable(FORMAT_IMAGE_SEQUENCE));
  EXPECT_EQ(page.CompressorList()->count(), 3);
  page.FormatList()->setCurrentIndex(FORMAT_AVI);
  EXPECT_TRUE(page.FormatItemAvailable(FORMAT_AVI));
  // A lower limit only, so the test does not depend on how many AVI compressors there are.
  EXPECT_GE(page.CompressorList()->count(), 1);
  EXPECT_TRUE(page.CompressorList()->isEnabled());
}

TEST(FormatPage, TheSharedFormatsShowTheirCodecsWithQualityKeyFramesAndSettings) {
  TestDocument doc;
  CPictureFormatPage page(&doc);
  page.formatIndex = FORMAT_MP4;
  page.quality = 6000;
  page.Init();
  struct Case {
    FormatIndex format;
    const char* first;   // the best general codec, listed first
    bool quality, keyframes, configurable;
  };
  const Case cases[] = {
      {FORMAT_MP4, "H.264", true, true, true},
      {FORMAT_WEBM, "VP9", true, true, true},
      {FORMAT_MATROSKA, "FFV1", false, false, false},
      {FORMAT_ANIMATED_IMAGE, "GIF", false, false, true},  // its dithering
  };
  for (const Case& c : cases) {
    // Adds the format's name to any failure inside the loop, as the checks are the same for each
    // case.
    SCOPED_TRACE(GetFormatName(c.format));
    page.FormatList()->setCurrentIndex(static_cast<int>(c.format));
    EXPECT_TRUE(page.FormatItemAvailable(static_cast<int>(c.format)));
    ASSERT_GE(page.CompressorList()->count(), 1);
    EXPECT_EQ(page.CompressorList()->itemText(0), c.first);
    page.CompressorList()->setCurrentIndex(0);
    EXPECT_EQ(page.QualitySlider()->isEnabled(), c.quality);
    EXPECT_EQ(page.KeyframeCheck()->isEnabled(), c.keyframes);
    EXPECT_EQ(page.ConfigureButton()->isEnabled(), c.configurable);
  }
  // Animated WebP has a quality and a lossless setting.
  const int webp = page.CompressorList()->findText("WebP");
  ASSERT_GE(webp, 0);
  page.CompressorList()->setCurrentIndex(webp);
  EXPECT_TRUE(page.QualitySlider()->isEnabled());
  EXPECT_TRUE(page.ConfigureButton()->isEnabled());
}
