// Text layout: fonts by family and style, justification, spacing, length and
// maxExtent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "other_fonts.h"
#include "pavonix/render/text.h"

namespace pavonix {
namespace {

// Each test lays text out with a FontLibrary and then judges either the path of the font file it
// picked or the bounds of the mesh it built, in text units with y pointing up. Lay puts mesh and
// atlas in this pair, so the geometry outlives the library that made it. The bounds are compared
// with tolerances, because glyph outlines rarely fill their em boxes exactly.
struct Laid {
  MeshData mesh;
  Image atlas;
};

// Uses a new FontLibrary per call, so nothing set on another library carries over. A failed build
// is recorded without stopping the test, and the caller still gets the Laid. The defaults ask for
// no stretching and no cap.
Laid Lay(std::vector<std::string> strings, TextStyle style, std::vector<float> length = {}, float maxExtent = 0) {
  FontLibrary fonts;
  Laid l;
  std::string error;
  EXPECT_TRUE(fonts.BuildText(strings, length, maxExtent, style, &l.mesh, &l.atlas, &error)) << error;
  return l;
}

TEST(RenderTextTest, FamiliesAndStylesPickDifferentFonts) {
  FontLibrary fonts;
  std::string serif = fonts.FontFileFor({"SERIF"}, "PLAIN");
  std::string sans = fonts.FontFileFor({"SANS"}, "PLAIN");
  std::string mono = fonts.FontFileFor({"TYPEWRITER"}, "PLAIN");
  std::string bold = fonts.FontFileFor({"SANS"}, "BOLD");
  // Without this, an empty serif path would still count as different from sans.
  ASSERT_FALSE(serif.empty());
  EXPECT_NE(serif, sans);
  EXPECT_NE(sans, mono);
  EXPECT_NE(sans, bold);
}

TEST(RenderTextTest, TheThreeFamiliesAreFixedFilesWhateverFontconfigWouldPick) {
  struct Case {
    const char* family;
    const char* style;
    const char* file;
  };
  const Case cases[] = {
      {"SERIF", "PLAIN", "DejaVuSerif.ttf"},
      {"SERIF", "BOLD", "DejaVuSerif-Bold.ttf"},
      {"SERIF", "ITALIC", "DejaVuSerif-Italic.ttf"},
      {"SERIF", "BOLDITALIC", "DejaVuSerif-BoldItalic.ttf"},
      {"SANS", "PLAIN", "DejaVuSans.ttf"},
      {"SANS", "BOLD", "DejaVuSans-Bold.ttf"},
      {"SANS", "ITALIC", "DejaVuSans-Oblique.ttf"},
      {"SANS", "BOLDITALIC", "DejaVuSans-BoldOblique.ttf"},
      {"TYPEWRITER", "PLAIN", "DejaVuSansMono.ttf"},
      {"TYPEWRITER", "BOLD", "DejaVuSansMono-Bold.ttf"},
      {"TYPEWRITER", "ITALIC", "DejaVuSansMono-Oblique.ttf"},
      {"TYPEWRITER", "BOLDITALIC", "DejaVuSansMono-BoldOblique.ttf"},
      {"", "PLAIN", "DejaVuSerif.ttf"},  // no family named: SERIF
  };
  // fontconfig here would answer one stranger font for every family.
  testing::OtherFonts other({testing::kStrangerFont});
  FontLibrary fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.style);
    std::string warning;
    const std::string file = fonts.FontFileFor({c.family}, c.style, &warning);
    EXPECT_EQ(file, std::string(FontLibrary::kDefaultFontFolder) + "/" + c.file);
    // The struct keyword is required, since the function stat hides the type of the same name.
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << "the project's packages install " << file;
    EXPECT_TRUE(warning.empty()) << warning;
  }
  // A font name is fontconfig's business.
  EXPECT_EQ(FontLibrary::FixedFontName({"Liberation Mono", "TYPEWRITER"}, "PLAIN"), "");
  // Only the first family counts here: TYPEWRITER in second place above does not bring in a fixed
  // file.
  EXPECT_TRUE(testing::IsStranger(fonts.FontFileFor({"Liberation Mono"}, "PLAIN")));
}

TEST(RenderTextTest, AMissingFixedFileFallsBackToFontconfigWithOneWarning) {
  testing::OtherFonts other({testing::kStrangerFont});
  FontLibrary fonts;
  // No fixed file exists in this folder, so each family has to fall back.
  fonts.SetFontFolders({"/nonexistent/fonts"});
  std::string warning;
  EXPECT_TRUE(testing::IsStranger(fonts.FontFileFor({"TYPEWRITER"}, "BOLD", &warning)));
  EXPECT_NE(warning.find("DejaVuSansMono-Bold.ttf"), std::string::npos) << warning;
  EXPECT_NE(warning.find(testing::kStrangerName), std::string::npos) << warning;
  // Once for that file; another missing file is told on its own.
  warning.clear();
  // The fallback itself still happens on the second request; only the message is left out.
  EXPECT_TRUE(testing::IsStranger(fonts.FontFileFor({"TYPEWRITER"}, "BOLD", &warning)));
  EXPECT_TRUE(warning.empty()) << warning;
  Laid l;
  std::string error;
  TextStyle style;
  style.family = {"SANS"};
  // Same library, with warning still empty from the check above, so the text found below comes
  // from this call.
  EXPECT_TRUE(fonts.BuildText(std::vector<std::string>{"A"}, {}, 0, style, &l.mesh, &l.atlas, &error, &warning))
      << error;
  EXPECT_NE(warning.find("DejaVuSans.ttf"), std::string::npos) << warning;
}

TEST(RenderTextTest, JustificationSizeAndSpacing) {
  TextStyle style;
  style.family = {"SANS"};
  style.size = 2;
  Laid begin = Lay({"HHHH"}, style);
  ASSERT_FALSE(begin.mesh.Empty());
  EXPECT_EQ(begin.atlas.components, 2);
  float width = begin.mesh.boundsMax.x - begin.mesh.boundsMin.x;
  // At size 2 this means each H takes between 1 and 2 units, half an em to a full em.
  EXPECT_GT(width, 4);  // four capitals of a 2-unit font
  EXPECT_LT(width, 8);
  EXPECT_NEAR(begin.mesh.boundsMin.y, 0, 0.05f);       // H sits on the baseline
  EXPECT_NEAR(begin.mesh.boundsMax.y, 1.46f, 0.15f);   // cap height of DejaVu: 0.73 em
  EXPECT_GE(begin.mesh.boundsMin.x, 0);

  style.justify = {"END"};
  Laid end = Lay({"HHHH"}, style);
  EXPECT_LE(end.mesh.boundsMax.x, 0.01f);
  // Justifying only shifts the line; its width must not change.
  EXPECT_NEAR(end.mesh.boundsMax.x - end.mesh.boundsMin.x, width, 1e-3f);
  style.justify = {"MIDDLE"};
  Laid mid = Lay({"HHHH"}, style);
  // The sum of both edges is twice the centre, so 0.3 lets the centre be off by 0.15.
  EXPECT_NEAR(mid.mesh.boundsMax.x + mid.mesh.boundsMin.x, 0, 0.3f);

  // Lines go down by size x spacing.
  style.justify = {"BEGIN"};
  style.spacing = 1.5f;
  Laid two = Lay({"H", "H"}, style);
  // The second baseline is at 0 - 2 x 1.5 = -3, and H has nothing below its baseline.
  EXPECT_NEAR(two.mesh.boundsMin.y, -3, 0.05f);
  style.topToBottom = false;
  Laid up = Lay({"H", "H"}, style);
  // The second line now stands at +3, and its cap height of 1.46 puts the top at 4.46.
  EXPECT_NEAR(up.mesh.boundsMax.y, 3 + 1.46f, 0.15f);
}

TEST(RenderTextTest, VerticalTextRunsDownInColumns) {
  TextStyle style;
  style.family = {"SANS"};
  style.horizontal = false;
  Laid column = Lay({"HHHH"}, style);
  // Four glyphs stacked one em apart below y = 0, one em wide.
  EXPECT_LE(column.mesh.boundsMax.y, 0.01f);
  // The tolerance covers the gap between the last glyph and the bottom of its em.
  EXPECT_NEAR(column.mesh.boundsMin.y, -4, 0.35f);
  EXPECT_LT(column.mesh.boundsMax.x - column.mesh.boundsMin.x, 1.0f);
  // A second string is the next column to the right; leftToRight FALSE puts it left.
  Laid two = Lay({"H", "H"}, style);
  EXPECT_GT(two.mesh.boundsMax.x, 1.2f);
  style.leftToRight = false;
  Laid mirrored = Lay({"H", "H"}, style);
  EXPECT_LT(mirrored.mesh.boundsMin.x, -0.5f);
}

TEST(RenderTextTest, LengthAndMaxExtentScaleLines) {
  TextStyle style;
  style.family = {"TYPEWRITER"};
  // Only the first line is stretched; a length of 0 leaves the second at its natural width.
  Laid sized = Lay({"abc", "abcdef"}, style, {5, 0});
  // The first line spans 5 units (its glyph boxes nearly so).
  float firstMax = 0;
  for (const Vec3& p : sized.mesh.positions)
    if (p.y > -0.5f) firstMax = std::max(firstMax, p.x);
  EXPECT_NEAR(firstMax, 5, 0.4f);

  Laid capped = Lay({"abcdefghijkl"}, style, {}, 3);
  EXPECT_LE(capped.mesh.boundsMax.x, 3.01f);
  // Twelve letters are naturally far wider than 3, so this lower bound shows the line was shrunk
  // to the cap and not much further.
  EXPECT_GT(capped.mesh.boundsMax.x, 2.5f);
}

}  // namespace
}  // namespace pavonix
