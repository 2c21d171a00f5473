// The toolbox's memory, its list of compressors and their settings: what a
// program relies on besides the movie itself.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QSpinBox>
#include <QTimer>

#include "probe.h"

using namespace qttest;

namespace {

TEST(Handles, SizesLocksAndMemError) {
  Handle h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(*h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  std::memcpy(*h, "abcd", 4);
  SetHandleSize(h, 4096);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 4096);
  EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);  // the block moved with its bytes
  HLock(h);
  char* where = *h;
  SetHandleSize(h, 8192);
  EXPECT_EQ(MemError(), memLockedErr);  // a locked block stays where it is
  EXPECT_EQ(GetHandleSize(h), 4096);
  EXPECT_EQ(*h, where);
  HUnlock(h);
  SetHandleSize(h, -1);
  EXPECT_EQ(MemError(), paramErr);
  DisposeHandle(h);
  EXPECT_EQ(MemError(), noErr);

  EXPECT_EQ(NewHandle(-5), nullptr);
  EXPECT_EQ(MemError(), paramErr);
  Handle zero = NewHandleClear(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_NE(*zero, nullptr);
  EXPECT_EQ(GetHandleSize(zero), 0);
  DisposeHandle(zero);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
}

class CodecList : public Toolbox {};

TEST_F(CodecList, NamesTypesAndComponentsInNameOrder) {
  CodecNameSpecListPtr list = nullptr;
  ASSERT_EQ(GetCodecNameList(&list, 1), noErr);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->count, 4);
  std::vector<std::string> names;
  bool sawRaw = false;
  for (int i = 0; i < list->count; ++i) {
    const CodecNameSpec& spec = list->list[i];
    names.emplace_back(reinterpret_cast<const char*>(spec.typeName + 1), spec.typeName[0]);
    ASSERT_NE(spec.codec, nullptr);
    EXPECT_EQ(GetHandleSize(spec.name), spec.typeName[0]);
    if (spec.cType == FOUR_CHAR_CODE('r', 'a', 'w', ' ')) {
      sawRaw = true;
      EXPECT_EQ(names.back(), "None");
      EXPECT_GT(i, 0);  // in the middle: a program puts it first itself
    }
    if (spec.cType == FOUR_CHAR_CODE('j', 'p', 'e', 'g')) {
      EXPECT_EQ(names.back(), "Photo - JPEG");
    }
  }
  EXPECT_TRUE(sawRaw);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
  }));
  EXPECT_EQ(DisposeCodecNameList(list), noErr);
}

TEST(CodecListNotStarted, NeedsInitializeQTML) {
  CodecNameSpecListPtr list = reinterpret_cast<CodecNameSpecListPtr>(1);
  EXPECT_EQ(GetCodecNameList(&list, 1), qtmlUninitialized);
  EXPECT_EQ(list, nullptr);
}

// Which compressors have a settings dialog, and their blocks round trip.
TEST_F(CodecList, SettingsBlocks) {
  struct Case {
    CodecType type;
    bool dialog;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '), false}, {FOUR_CHAR_CODE('r', 'l', 'e', ' '), false},
      {FOUR_CHAR_CODE('j', 'p', 'e', 'g'), true},  {FOUR_CHAR_CODE('a', 'v', 'c', '1'), true},
      {FOUR_CHAR_CODE('p', 'n', 'g', ' '), true},
  };
  for (const Case& c : cases) {
    const Component component = FindComponent(c.type);
    if (!component) continue;
    SCOPED_TRACE(c.type);
    ComponentInstance ci = OpenComponent(component);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ComponentFunctionImplemented(ci, kImageCodecRequestSettingsSelect) != 0, c.dialog);
    Handle block = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(ci, block), noErr);
    EXPECT_EQ(GetHandleSize(block) > 0, c.dialog);
    // A block another instance was given comes back the same.
    ComponentInstance other = OpenComponent(component);
    EXPECT_EQ(ImageCodecSetSettings(other, block), noErr);
    Handle again = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(other, again), noErr);
    EXPECT_EQ(std::string(*again, static_cast<std::size_t>(GetHandleSize(again))),
              std::string(*block, static_cast<std::size_t>(GetHandleSize(block))));
    DisposeHandle(again);
    DisposeHandle(block);
    CloseComponent(other);
    CloseComponent(ci);
  }
}

TEST_F(CodecList, DamagedBlocksKeepValuesInRange) {
  const Component jpeg = FindComponent(FOUR_CHAR_CODE('j', 'p', 'e', 'g'));
  ASSERT_NE(jpeg, nullptr);
  ComponentInstance ci = OpenComponent(jpeg);
  const std::string defaults = [&] {
    Handle h = NewHandle(0);
    ImageCodecGetSettings(ci, h);
    std::string s(*h, static_cast<std::size_t>(GetHandleSize(h)));
    DisposeHandle(h);
    return s;
  }();
  struct Case {
    std::string block;
    std::string chroma;  // the value line that results
  };
  const Case cases[] = {
      {"chroma=2\n", "chroma=+0000000002"},
      {"chroma=99\n", "chroma=+0000000002"},  // clamped to the last choice
      {"chroma=-7\n", "chroma=+0000000000"},
      {"chroma=1x\nnoise", "chroma=+0000000000"},
      {std::string(4, '\0'), "chroma=+0000000000"},  // the empty block a program starts with
      {"unknown=5\nchroma=1", "chroma=+0000000001"},
  };
  for (const Case& c : cases) {
    Handle h = NewHandle(static_cast<Size>(c.block.size()));
    std::memcpy(*h, c.block.data(), c.block.size());
    EXPECT_EQ(ImageCodecSetSettings(ci, h), noErr);
    ImageCodecGetSettings(ci, h);
    const std::string out(*h, static_cast<std::size_t>(GetHandleSize(h)));
    EXPECT_NE(out.find(c.chroma), std::string::npos) << out;
    EXPECT_EQ(out.size(), defaults.size());
    DisposeHandle(h);
  }
  CloseComponent(ci);
}

TEST_F(CodecList, SettingsChangeWhatTheEncoderWrites) {
  // PNG compression level 0 stores the rows as they are, 9 packs them.
  const Component png = FindComponent(FOUR_CHAR_CODE('p', 'n', 'g', ' '));
  ASSERT_NE(png, nullptr);
  std::vector<int> sizes;
  for (const char* block : {"level=0\nfilter=0\n", "level=9\nfilter=4\n"}) {
    Handle h = NewHandle(static_cast<Size>(std::strlen(block)));
    std::memcpy(*h, block, std::strlen(block));
    RecordingRequest r;
    r.type = FOUR_CHAR_CODE('p', 'n', 'g', ' ');
    r.frames = 2;
    r.settings = h;
    const Recording rec = Record(folder_.File("png.mov"), r);
    ASSERT_EQ(rec.frameError, noErr);
    sizes.push_back(rec.sizes.at(1));
    DisposeHandle(h);
  }
  EXPECT_GT(sizes[0], sizes[1] * 2);
}

TEST_F(CodecList, SettingsDialogNeedsAWidgetApplication) {
  ComponentInstance ci = OpenComponent(FindComponent(FOUR_CHAR_CODE('j', 'p', 'e', 'g')));
  Handle h = NewHandleClear(4);
  EXPECT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), paramErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  DisposeHandle(h);
  CloseComponent(ci);
}

// The dialog writes the choices into the handle on OK and leaves it alone on
// Cancel; a compressor without settings has no dialog.
TEST_F(CodecList, SettingsDialogOkAndCancel) {
  int argc = 1;
  char name[] = "toolbox_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ComponentInstance ci = OpenComponent(FindComponent(FOUR_CHAR_CODE('j', 'p', 'e', 'g')));
  Handle h = NewHandleClear(4);
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Photo - JPEG Settings");
    auto* chroma = dialog->findChild<QComboBox*>("chroma");
    ASSERT_NE(chroma, nullptr);
    EXPECT_EQ(chroma->count(), 3);
    chroma->setCurrentIndex(2);
    dialog->accept();
  });
  EXPECT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), noErr);
  const std::string chosen(*h, static_cast<std::size_t>(GetHandleSize(h)));
  EXPECT_NE(chosen.find("chroma=+0000000002"), std::string::npos) << chosen;

  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QComboBox*>("chroma")->currentIndex(), 2);  // shows the block
    dialog->findChild<QComboBox*>("chroma")->setCurrentIndex(0);
    dialog->reject();
  });
  EXPECT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), userCanceledErr);
  EXPECT_EQ(std::string(*h, static_cast<std::size_t>(GetHandleSize(h))), chosen);
  DisposeHandle(h);
  CloseComponent(ci);

  ComponentInstance raw = OpenComponent(FindComponent(FOUR_CHAR_CODE('r', 'a', 'w', ' ')));
  Handle none = NewHandleClear(4);
  EXPECT_EQ(ImageCodecRequestSettings(raw, none, nullptr, nullptr), badComponentSelector);
  DisposeHandle(none);
  CloseComponent(raw);
}

TEST(Toolbox, VersionAndRegion) {
  std::int32_t version = 0;
  EXPECT_EQ(Gestalt(gestaltQuickTime, &version), noErr);
  EXPECT_EQ(version >> 24, 7);
  EXPECT_NE(Gestalt(FOUR_CHAR_CODE('n', 'o', 'n', 'e'), &version), noErr);
  EXPECT_EQ(GetScriptManagerVariable(smRegionCode), 0);
}

TEST(Toolbox, FileSpecifications) {
  Folder folder;
  std::string fresh = folder.File("new.mov");
  FSSpec spec;
  EXPECT_EQ(NativePathNameToFSSpec(fresh.data(), &spec, 0), noErr);
  EXPECT_STREQ(spec.path, fresh.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "new.mov");
  std::string lost = folder.File("gone/new.mov");
  EXPECT_EQ(NativePathNameToFSSpec(lost.data(), &spec, 0), dirNFErr);
  unsigned char pascal[256];
  pascal[0] = static_cast<unsigned char>(fresh.size());
  std::memcpy(pascal + 1, fresh.data(), fresh.size());
  EXPECT_EQ(FSMakeFSSpec(0, 0, pascal, &spec), fnfErr);  // not there yet, the FSSpec filled in
  EXPECT_STREQ(spec.path, fresh.c_str());
  // A path longer than a length-prefixed string can hold is not cut short.
  std::string deep = folder.path();
  while (deep.size() < 400) {
    deep += "/folder-with-a-long-name";
    std::filesystem::create_directory(deep);
  }
  deep += "/movie.mov";
  EXPECT_EQ(NativePathNameToFSSpec(deep.data(), &spec, 0), noErr);
  EXPECT_STREQ(spec.path, deep.c_str());
}

}  // namespace
