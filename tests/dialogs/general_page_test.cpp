/*
 * Drives the general options page, the colour list and the number field by themselves, without the
 * sheet around them. A page takes its values as plain members, Init puts them into the controls,
 * the tests edit those controls, and SaveData checks the ranges before OnApply creates the output
 * folder. Refusals are read from the shared Messages list, so the loops that count messages clear
 * it before each round. The colour and number tests work on the bare widgets and check list order,
 * swatch and stepping.
 */
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QAction>

#include "dialogs/colorcombobox.h"
#include "dialogs/dialogutil.h"
#include "dialogs/generalpage.h"
#include "dialogtest.h"
#include "stringtable.h"

using dialogtest::Messages;
using dialogtest::TempHome;

namespace {

// Builds a page whose defaults pass SaveData, so a case that changes one field is accepted or
// refused because of that field alone. Unit 0 counts the length in frames, unit 1 in seconds.
struct Page {
  CGeneralPage page;
  explicit Page(int length = 1, unsigned rate = 20, int unit = 0, unsigned w = 600, unsigned h = 400,
                int aspect = 0) {
    // These members have to be set before Init, which fills the controls from them.
    page.seriesLength = length;
    page.frameRate = rate;
    page.seriesUnit = unit;
    page.width = w;
    page.height = h;
    page.aspect = aspect;
    page.Init();
  }
  QString Length() const { return page.LengthEdit()->text(); }
};

}  // namespace

// Seconds become frames by multiplying: 1 second at 25 gives 25, while 20000 seconds would give
// 500000 and stops at 32000, the longest length SaveData accepts. Frames become seconds rounded
// up, so 26 frames give (26 + 24) / 25 = 2. An empty or zero rate leaves the number as it is,
// which also keeps zero out of the divisor.
TEST(GeneralPage, SeriesUnitConversion) {
  struct Case {
    int length;
    const char* rate;
    int from, to;
    const char* expected;
  } cases[] = {
      {10, "25", 0, 1, "1"},        // (10 + 24) / 25: any started second counts
      {25, "25", 0, 1, "1"},
      {26, "25", 0, 1, "2"},
      {1, "25", 1, 0, "25"},
      {20000, "25", 1, 0, "32000"}, // capped
      {7, "", 0, 1, "7"},           // no frame rate: nothing changes
      {7, "0", 0, 1, "7"},
  };
  for (const Case& c : cases) {
    Page p(c.length, 25, c.from);
    // The conversion uses the rate in the field, not the 25 the page started with, so the text
    // must be in place before the unit switches.
    p.page.RateEdit()->setText(c.rate);
    p.page.UnitList()->setCurrentIndex(c.to);
    EXPECT_EQ(p.Length(), c.expected) << c.length << " " << c.rate << " " << c.from << "->" << c.to;
  }
}

// The page remembers the unit it last converted from, not just the last one selected. Here 10
// frames stay "10" when no rate is given, then become (10 + 24) / 25 = 1 second once the rate is
// back. The way back gives 1 * 25 = 25 frames, not 10: rounding up makes the round trip lossy.
TEST(GeneralPage, UnitChangeWithoutRateStillConvertsFromTheUnitShownBefore) {
  Page p(10, 25, 0);
  p.page.RateEdit()->clear();
  p.page.UnitList()->setCurrentIndex(1);
  EXPECT_EQ(p.Length(), "10");
  // Back to frames is no change from the unit last converted from; with a rate again,
  // going to seconds converts from frames.
  p.page.UnitList()->setCurrentIndex(0);
  p.page.RateEdit()->setText("25");
  p.page.UnitList()->setCurrentIndex(1);
  EXPECT_EQ(p.Length(), "1");
  p.page.UnitList()->setCurrentIndex(0);
  EXPECT_EQ(p.Length(), "25");
}

// Once a ratio is picked, the larger side stays and the other is derived; after that, the side
// being typed in leads. Index 0 leaves both sides independent, 1 is 4 : 3 and 2 is 16 : 9.
TEST(GeneralPage, AspectCoupling) {
  {
    // 16 : 9 picked with 640 x 480: the width is the larger side and stays.
    Page p(1, 20, 0, 640, 480);
    p.page.AspectList()->setCurrentIndex(2);
    // setCurrentIndex doesn't emit activated, which Qt keeps for a choice made by the user, so the
    // test emits it by hand.
    emit p.page.AspectList()->activated(2);
    EXPECT_EQ(p.page.HeightEdit()->text(), "360");
    EXPECT_EQ(p.page.WidthEdit()->text(), "640");
    p.page.WidthEdit()->clear();
    // Key clicks emit textEdited, which setText would not. 1280 * 9 / 16 = 720.
    QTest::keyClicks(p.page.WidthEdit(), "1280");
    EXPECT_EQ(p.page.HeightEdit()->text(), "720");
    // Typing the height derives the width (rounded to nearest).
    p.page.HeightEdit()->clear();
    QTest::keyClicks(p.page.HeightEdit(), "100");
    // 100 * 16 / 9 = 177.8, which rounds to 178.
    EXPECT_EQ(p.page.WidthEdit()->text(), "178");
  }
  {
    // Now the height is the larger side and stays: 400 * 4 / 3 = 533.3, shown as 533.
    Page p(1, 20, 0, 300, 400);
    p.page.AspectList()->setCurrentIndex(1);
    emit p.page.AspectList()->activated(1);
    EXPECT_EQ(p.page.WidthEdit()->text(), "533");
    EXPECT_EQ(p.page.HeightEdit()->text(), "400");
  }
  {
    Page p(1, 20, 0, 300, 400, 0);
    p.page.WidthEdit()->clear();
    QTest::keyClicks(p.page.WidthEdit(), "1000");
    // The height field isn't cleared first, so the 7 lands behind the 400 it holds. The width
    // keeps its 1000, as no ratio ties the two.
    QTest::keyClicks(p.page.HeightEdit(), "7");
    EXPECT_EQ(p.page.WidthEdit()->text(), "1000");
    EXPECT_EQ(p.page.HeightEdit()->text(), "4007");
  }
  {
    // A setting the list doesn't offer keeps its value through OK.
    Page p(1, 20, 0, 600, 400, 3);
    ASSERT_TRUE(p.page.SaveData());
    EXPECT_EQ(p.page.aspect, 3);
  }
}

// Tries values on and just past the limits: the length runs from 1 to 32000, width and height from
// 32 to 4096, and a rate of 101 or none at all is refused. A refusal shows exactly one message, an
// accepted page shows none.
TEST(GeneralPage, RangesAreCheckedOnOk) {
  struct Case {
    // A captureless lambda converts to this plain function pointer, so each row can name its field
    // before the page it belongs to exists.
    QLineEdit* (*field)(CGeneralPage&);
    const char* text;
    bool ok;
  } cases[] = {
      {[](CGeneralPage& g) -> QLineEdit* { return g.LengthEdit(); }, "0", false},
      {[](CGeneralPage& g) -> QLineEdit* { return g.LengthEdit(); }, "32000", true},
      {[](CGeneralPage& g) -> QLineEdit* { return g.LengthEdit(); }, "32001", false},
      {[](CGeneralPage& g) -> QLineEdit* { return g.RateEdit(); }, "101", false},
      {[](CGeneralPage& g) -> QLineEdit* { return g.RateEdit(); }, "", false},
      {[](CGeneralPage& g) -> QLineEdit* { return g.WidthEdit(); }, "31", false},
      {[](CGeneralPage& g) -> QLineEdit* { return g.HeightEdit(); }, "4096", true},
      {[](CGeneralPage& g) -> QLineEdit* { return g.HeightEdit(); }, "4097", false},
  };
  for (const Case& c : cases) {
    Messages().clear();
    Page p;
    c.field(p.page)->setText(c.text);
    EXPECT_EQ(p.page.SaveData(), c.ok) << c.text;
    EXPECT_EQ(Messages().size(), c.ok ? 0 : 1) << c.text;
  }
  Messages().clear();
  Page p;
  p.page.WidthEdit()->setText("5000");
  EXPECT_FALSE(p.page.SaveData());
  ASSERT_EQ(Messages().size(), 1);
  // The range message has to name both limits, so that the user knows what to type instead.
  EXPECT_TRUE(Messages()[0].contains("32") && Messages()[0].contains("4096")) << Messages()[0].toStdString();
}

// Only "movies" exists beforehand, so OnApply has to create two levels, "2026" and then "december"
// inside it. On success it shows no message and doesn't call the activator.
TEST(GeneralPage, ApplyCreatesTheOutputFolderFromTheTopDown) {
  TempHome home;
  Page p;
  int activated = 0;
  p.page.SetActivator([&] { ++activated; });
  QString folder = home.Path("movies/2026/december");
  QDir().mkpath(home.Path("movies"));
  p.page.FolderEdit()->setText(folder);
  ASSERT_TRUE(p.page.SaveData());
  EXPECT_TRUE(p.page.OnApply());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(Messages().isEmpty());
  EXPECT_EQ(activated, 0);
}

// SaveData accepts these folders, since it doesn't try to create them; the refusal comes from
// OnApply. It then shows one message and calls the activator once, which lets the owner bring the
// page to the front.
TEST(GeneralPage, ApplyRefusesAFolderThatCannotBeMade) {
  TempHome home;
  // A plain file occupies the name, so no folder can be made there or below it, whatever the
  // permissions are.
  QFile file(home.Path("taken"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    QString folder;
    QString message;
  } cases[] = {
      {home.Path("taken"), QString::fromStdString(FormatResString(174, home.Path("taken").toUtf8().constData()))},
      {home.Path("taken/below"),
       QString::fromStdString(FormatResString(174, home.Path("taken/below").toUtf8().constData()))},
      {QString(), QString::fromStdString(LoadResString(161))},
  };
  for (const Case& c : cases) {
    Messages().clear();
    Page p;
    int activated = 0;
    p.page.SetActivator([&] { ++activated; });
    p.page.FolderEdit()->setText(c.folder);
    ASSERT_TRUE(p.page.SaveData());
    EXPECT_FALSE(p.page.OnApply()) << c.folder.toStdString();
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_EQ(Messages()[0], c.message);
    EXPECT_EQ(activated, 1);
  }
}

// readOnly is set ahead of Init, so the controls are checked in the state Init leaves them in.
TEST(GeneralPage, ReadOnlyDisablesEveryControl) {
  CGeneralPage page;
  page.readOnly = true;
  page.Init();
  for (int id : {CGeneralPage::kColorList, CGeneralPage::kAspectList, CGeneralPage::kUnitList,
                 CGeneralPage::kLength, CGeneralPage::kRate, CGeneralPage::kHeight,
                 CGeneralPage::kWidth, CGeneralPage::kFolder, CGeneralPage::kBrowse}) {
    QWidget* w = FindControl(&page, id);
    ASSERT_NE(w, nullptr) << id;
    EXPECT_FALSE(w->isEnabled()) << id;
  }
}

// Sixteen fixed colours sorted by Before, with the "Custom..." entry behind them, make 17 rows.
// The sort goes by the brightest component first. A chosen colour is inserted at its sorted place,
// and "Custom..." stays last, which is why the test reaches it through count() - 1.
TEST(ColorComboBox, OrderCustomEntryAndCustomColours) {
  ColorComboBox box;
  box.Fill();
  ASSERT_EQ(box.count(), 17);
  EXPECT_EQ(box.ItemColor(0), 0x000000u);
  EXPECT_EQ(box.ItemColor(16), ColorComboBox::kCustom);
  EXPECT_EQ(box.itemText(16), QString::fromStdString(LoadResString(160)));
  for (int i = 1; i < 16; ++i)
    EXPECT_TRUE(ColorComboBox::Before(box.ItemColor(i - 1), box.ItemColor(i))) << i;
  // Silver (brightest 0xC0) sits between the 0x80 colours and the full ones.
  int silver = box.findData(QVariant::fromValue(0xC0C0C0u));
  EXPECT_EQ(box.ItemColor(silver - 1), 0x808080u);
  EXPECT_EQ(box.ItemColor(silver + 1), 0x0000FFu);

  // "Custom..." asks for a colour; the new one is listed by brightness and stays.
  box.Select(0x008000);
  box.SetColorChooser([](std::uint32_t initial, QWidget*) -> std::optional<std::uint32_t> {
    EXPECT_EQ(initial, 0x008000u);
    return 0x102030u;
  });
  // The chooser gets the current colour as its starting value. Its answer 0x102030 has 0x30 as its
  // brightest component, which places it above black and below the 0x80 colours.
  emit box.activated(box.count() - 1);
  EXPECT_EQ(box.GetColor(), 0x102030u);
  EXPECT_EQ(box.count(), 18);
  int custom = box.currentIndex();
  EXPECT_EQ(box.ItemColor(custom), 0x102030u);
  EXPECT_TRUE(ColorComboBox::Before(box.ItemColor(custom - 1), 0x102030u));
  EXPECT_TRUE(ColorComboBox::Before(0x102030u, box.ItemColor(custom + 1)));
  // Cancel keeps the colour; selecting a listed colour adds nothing.
  box.SetColorChooser([](std::uint32_t, QWidget*) { return std::optional<std::uint32_t>(); });
  // An empty optional stands for a cancelled chooser. The selection must then be a real colour
  // again and not the "Custom..." row.
  emit box.activated(box.count() - 1);
  EXPECT_EQ(box.GetColor(), 0x102030u);
  EXPECT_EQ(box.ItemColor(box.currentIndex()), 0x102030u);
  box.Select(0xFFFFFF);
  EXPECT_EQ(box.count(), 18);
}

// The closed field shows the colour itself (a swatch) and its value as #RRGGBB, red
// first, whatever order the stored value keeps.
TEST(ColorComboBox, TheClosedFieldShowsTheColourAndItsValueRedFirst) {
  ColorComboBox box;
  box.Fill();
  struct Case {
    std::uint32_t stored;  // 0x00BBGGRR
    const char* text;
    QColor color;
  } cases[] = {{0x0000FF, "#FF0000", Qt::red},
               {0xFF0000, "#0000FF", Qt::blue},
               {0x00FFFF, "#FFFF00", Qt::yellow},
               {0x203040, "#403020", QColor(0x40, 0x30, 0x20)}};
  for (const Case& c : cases) {
    box.Select(c.stored);
    EXPECT_EQ(box.currentText(), c.text);
    // The middle pixel is sampled, so a border around the swatch would not matter. Stored 0x203040
    // holds blue 0x20, green 0x30 and red 0x40, hence the text #403020.
    const QImage swatch = box.itemIcon(box.currentIndex()).pixmap(box.iconSize()).toImage();
    ASSERT_FALSE(swatch.isNull()) << c.text;
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), c.color) << c.text;
  }
  // What the closed field paints: the swatch's colour is on screen.
  box.Select(0x0000FF);
  box.resize(160, box.sizeHint().height());
  const QImage shown = box.grab().toImage();
  bool red = false;
  // Walks along the middle row until one pixel is exactly red, so the test doesn't depend on where
  // the style places the icon.
  for (int x = 0; x < shown.width() && !red; ++x)
    red = shown.pixelColor(x, shown.height() / 2) == QColor(Qt::red);
  EXPECT_TRUE(red) << "a red swatch in the field";
}

// The number fields carry spin buttons that step within the range.
TEST(NumberEdit, SpinButtonsStepWithinTheRange) {
  // Starting at 33 in a range of 32 to 34, one step up reaches the top and two steps down from
  // there reach the bottom, so both ends are also pushed against.
  NumberEdit edit;
  edit.SetRange(32, 34);
  edit.SetNumber(33);
  edit.resize(120, edit.sizeHint().height());
  // isVisible is true only for a child of a shown widget, so the field must be shown before its
  // buttons are checked.
  edit.show();
  QAction* up = edit.findChild<QAction*>("StepUp");
  QAction* down = edit.findChild<QAction*>("StepDown");
  ASSERT_TRUE(up && down);
  // The buttons the field shows for them, clicked as a user clicks.
  QToolButton* upButton = nullptr;
  QToolButton* downButton = nullptr;
  for (QToolButton* b : edit.findChildren<QToolButton*>()) {
    if (b->defaultAction() == up) upButton = b;
    if (b->defaultAction() == down) downButton = b;
  }
  ASSERT_TRUE(upButton && downButton);
  EXPECT_TRUE(upButton->isVisible() && downButton->isVisible());
  int edits = 0;
  QObject::connect(&edit, &QLineEdit::textEdited, [&] { ++edits; });
  QTest::mouseClick(upButton, Qt::LeftButton);
  EXPECT_EQ(edit.text(), "34");
  QTest::mouseClick(upButton, Qt::LeftButton);
  EXPECT_EQ(edit.text(), "34") << "the top of the range";
  for (int i = 0; i < 3; ++i) QTest::mouseClick(downButton, Qt::LeftButton);
  EXPECT_EQ(edit.text(), "32");
  // Two clicks up and three down make 5. The second up and the third down leave the text as it is,
  // yet they are reported as well.
  EXPECT_EQ(edits, 5) << "each step counts as the user's edit (the other side follows)";
}
