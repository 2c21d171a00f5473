// The scene module's reader and writer: what is built reads back, found by type and
// name in any case; every kind of damage is refused with its reason and leaves the
// module empty; files that are missing, not files, too large or damaged are told apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "saver/module.h"

namespace {

using saver::Encoding;
using saver::PackedResource;
using saver::ReadStatus;
using saver::SceneModule;

// The smallest gzip stream there is: "" compressed.
const std::string kEmptyGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

// The tests address these by position, so their order matters. BLUE_SKY is there under two types,
// so a lookup that ignored the type would be caught. The bitmap's length is given because its
// first byte is zero and would end a plain literal.
std::vector<PackedResource> Resources() {
  return {
      {"VRML", "BLUE_SKY", "#VRML V2.0 utf8\nShape { geometry Box { } }\n", Encoding::Stored},
      {"VRML", "ORBITS", kEmptyGzip, Encoding::Gzip},
      {"BITMAP", "BLUE_SKY", std::string("\0\1\2\3", 4), Encoding::Stored},
  };
}

// EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
std::string GoodImage() {
  std::string image, error;
  EXPECT_TRUE(saver::BuildModule(Resources(), image, &error)) << error;
  return image;
}

// Overwrites four bytes in place, lowest first: 200 becomes C8 00 00 00. The image must reach at
// least to at + 3.
void PutU32(std::string& image, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t GetU32(const std::string& image, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down. Without the unsigned cast, a byte of 0x80 or more could be
  // sign-extended and set all the bits above it.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image[at + i]);
  return v;
}
// After editing the entry table, its checksum is made right again, so that the
// reader's checks behind it are the ones tried.
void Reseal(std::string& image) {
  // The table's size is at offset 16 and its checksum at 20. The checksum covers only the table,
  // not the header's own fields.
  const std::uint32_t size = GetU32(image, 16);
  PutU32(image, 20, saver::Crc32(std::string_view(image).substr(saver::kHeaderSize, size)));
}
// Where entry i of GoodImage() starts (its fixed part).
std::size_t EntryAt(const std::string& image, int index) {
  // Entries vary in length, so the earlier ones have to be walked: byte 14 holds the type's length
  // and byte 15 the name's. Entry 0 takes 16 + 4 + 8 = 28 bytes and entry 1 takes 16 + 4 + 6 = 26,
  // so entry 2 starts 54 bytes after the header. An edit to a length byte moves every later entry.
  std::size_t at = saver::kHeaderSize;
  for (int i = 0; i < index; ++i)
    at += saver::kEntryFixedSize + static_cast<unsigned char>(image[at + 14]) + static_cast<unsigned char>(image[at + 15]);
  return at;
}

TEST(SceneModule, ReadsBackWhatWasBuiltFindingNamesInAnyCase) {
  SceneModule module;
  std::string error;
  ASSERT_TRUE(module.Parse(GoodImage(), &error)) << error;
  ASSERT_EQ(module.Entries().size(), 3u);

  struct Lookup {
    const char* type;
    const char* name;
    int entry;  // -1: none
  };
  // The misses are near ones: a name one letter short or long, a type cut short, a blank for an
  // underscore. They would catch a lookup that compares only a prefix.
  const Lookup lookups[] = {
      {"VRML", "BLUE_SKY", 0}, {"vrml", "blue_sky", 0}, {"Vrml", "Blue_Sky", 0}, {"VRML", "orbits", 1},
      {"bitmap", "BLUE_SKY", 2}, {"VRML", "BLUE SKY", -1}, {"VRML", "BLUE_SK", -1}, {"VRML", "BLUE_SKY_", -1},
      {"VRM", "BLUE_SKY", -1},  {"VRML", "", -1},
  };
  for (const Lookup& l : lookups) {
    const saver::ModuleEntry* e = module.Find(l.type, l.name);
    if (l.entry < 0) {
      EXPECT_EQ(e, nullptr) << l.type << "/" << l.name;
    } else {
      // Addresses are compared, so Find must return a pointer to the very element of Entries(),
      // not to an equal copy.
      EXPECT_EQ(e, &module.Entries()[l.entry]) << l.type << "/" << l.name;
    }
  }
  const std::vector<PackedResource> given = Resources();
  for (std::size_t i = 0; i < given.size(); ++i) {
    const saver::ModuleEntry& e = module.Entries()[i];
    EXPECT_EQ(e.type, given[i].type);
    EXPECT_EQ(e.name, given[i].name);
    EXPECT_EQ(e.encoding, given[i].encoding);
    // Payload gives the bytes as packed: for ORBITS that is the gzip stream itself, not its
    // expanded content.
    EXPECT_EQ(module.Payload(e), given[i].payload);
  }
}

TEST(SceneModule, RefusesDamagedImagesWithTheReasonAndKeepsNothing) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* reason;  // a part of the message
  };
  // Edits to the table are followed by Reseal, or the reader would stop at the table's checksum
  // and never reach the check meant. The flipped table byte goes without it because that checksum
  // is what it tries. Header fields such as version, count and table size lie outside the
  // checksum. The count of 200 fails because the table has only 28 + 26 + 30 = 84 bytes, while the
  // fixed parts alone would need 3200.
  const Case cases[] = {
      {"empty", [](std::string& m) { m.clear(); }, "too short"},
      {"header cut short", [](std::string& m) { m.resize(saver::kHeaderSize - 1); }, "too short"},
      {"another signature", [](std::string& m) { m[1] = 'X'; }, "bad signature"},
      {"text-mode copy", [](std::string& m) { m.erase(4, 1); }, "bad signature"},
      {"a later version", [](std::string& m) { PutU32(m, 8, 2); }, "version 2 is not supported"},
      {"too many entries", [](std::string& m) { PutU32(m, 12, saver::kMaxEntries + 1); }, "at most"},
      {"table past the end", [](std::string& m) { PutU32(m, 16, static_cast<std::uint32_t>(m.size())); }, "runs past the end"},
      {"table too small for its count", [](std::string& m) { PutU32(m, 12, 200); }, "too small for 200 entries"},
      {"table byte flipped", [](std::string& m) { m[EntryAt(m, 0) + 16] ^= 0x20; }, "entry table is damaged"},
      {"payload byte flipped", [](std::string& m) { m[m.size() - 1] ^= 1; }, "checksum mismatch"},
      {"payload cut short", [](std::string& m) { m.resize(m.size() - 1); }, "runs past the end of the file"},
      {"offset into the table",
       [](std::string& m) {
         // An entry begins with its payload's offset, and this one now points at the start of the
         // entry table.
         PutU32(m, EntryAt(m, 1), static_cast<std::uint32_t>(saver::kHeaderSize));
         Reseal(m);
       },
       "starts inside the header"},
      {"offset and size wrapping round",
       [](std::string& m) {
         // The size is the entry's second field. Added to the offset in 32 bits it would wrap: 100
         // + 0xFFFFFFF0 comes out as 84, which looks well inside the file. The reader has to
         // compare without that wrap.
         PutU32(m, EntryAt(m, 0) + 4, 0xFFFFFFF0u);
         Reseal(m);
       },
       "runs past the end of the file"},
      {"unknown encoding",
       [](std::string& m) {
         m[EntryAt(m, 0) + 12] = 7;
         Reseal(m);
       },
       "unknown encoding 7"},
      {"reserved byte set",
       [](std::string& m) {
         m[EntryAt(m, 0) + 13] = 1;
         Reseal(m);
       },
       "reserved"},
      {"gzip flag on plain text",
       [](std::string& m) {
         // Entry 0 holds plain VRML text, so once its encoding byte says gzip the payload no
         // longer fits it.
         m[EntryAt(m, 0) + 12] = 1;
         Reseal(m);
       },
       "not a gzip stream"},
      {"name with a control character",
       [](std::string& m) {
         // The name follows the type, so skipping the 4 bytes of "VRML" lands on the name's first
         // character.
         m[EntryAt(m, 0) + saver::kEntryFixedSize + 4] = '\n';
         Reseal(m);
       },
       "invalid name"},
      {"empty type",
       [](std::string& m) {
         // The type's 4 bytes become part of a longer name.
         const std::size_t at = EntryAt(m, 0);
         // The name's length grows from 8 to 12 as the type's drops from 4 to 0. The entry keeps
         // its 28 bytes and the later ones stay where they were, so the empty type is the only
         // thing wrong.
         m[at + 15] = static_cast<char>(static_cast<unsigned char>(m[at + 15]) + m[at + 14]);
         m[at + 14] = 0;
         Reseal(m);
       },
       "invalid type"},
      {"name running past the table",
       [](std::string& m) {
         // The last entry has only 6 + 8 = 14 bytes of table left after its fixed part, far fewer
         // than a name of 200 needs.
         m[EntryAt(m, 2) + 15] = static_cast<char>(200);
         Reseal(m);
       },
       "run past the entry table"},
      {"stray bytes after the entries",
       [](std::string& m) {
         PutU32(m, 12, 2);
         Reseal(m);
       },
       "30 stray"},  // the third entry: 16 + "BITMAP" + "BLUE_SKY"
      {"a name twice in other case",
       [](std::string& m) {
         // BuildModule refuses such a pair itself, so two different names are built and the second
         // is changed afterwards. The offset skips the type's 4 bytes and 7 letters of the name,
         // turning the last letter of blue_skx into y.
         ASSERT_TRUE(saver::BuildModule({{"VRML", "BLUE_SKY", "a"}, {"VRML", "blue_skx", "b"}}, m));
         m[EntryAt(m, 1) + saver::kEntryFixedSize + 4 + 7] = 'y';
         Reseal(m);
       },
       "VRML/blue_sky more than once"},
  };
  for (const Case& c : cases) {
    std::string image = GoodImage();
    c.damage(image);
    SceneModule module;
    std::string error;
    // A good image is parsed first, so that the module has entries to lose. The checks below then
    // show that a refused Parse also drops what an earlier one had loaded.
    ASSERT_TRUE(module.Parse(GoodImage(), &error));
    EXPECT_FALSE(module.Parse(image, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(module.Entries().empty()) << c.what;
    EXPECT_EQ(module.Find("VRML", "BLUE_SKY"), nullptr) << c.what;
  }
}

TEST(SceneModule, BuildRefusesWhatCannotBeReadBack) {
  struct Case {
    const char* what;
    std::vector<PackedResource> resources;
    const char* reason;
  };
  // A length is kept in one byte, so 255 characters are the most a type or name can have and 256
  // must be refused. The resources in the last case all share one name, so its expected reason
  // also shows that the count is checked before duplicates are.
  const Case cases[] = {
      {"empty name", {{"VRML", "", "x"}}, "invalid resource name"},
      {"empty type", {{"", "A", "x"}}, "invalid resource type"},
      {"long name", {{"VRML", std::string(256, 'A'), "x"}}, "invalid resource name"},
      {"control character", {{"VRML", "A\tB", "x"}}, "invalid resource name"},
      {"twice in other case", {{"VRML", "WAVES", "x"}, {"vrml", "Waves", "y"}}, "more than once"},
      {"gzip that isn't", {{"VRML", "A", "#VRML V2.0 utf8", Encoding::Gzip}}, "not a gzip stream"},
      {"too many", std::vector<PackedResource>(saver::kMaxEntries + 1, PackedResource{"VRML", "A", ""}), "more than a module holds"},
  };
  for (const Case& c : cases) {
    std::string image = "old";
    std::string error;
    EXPECT_FALSE(saver::BuildModule(c.resources, image, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // The longest names there are, and an empty payload, are fine.
  std::string image, error;
  ASSERT_TRUE(saver::BuildModule({{std::string(255, 'T'), std::string(255, 'n'), ""}}, image, &error)) << error;
  SceneModule module;
  ASSERT_TRUE(module.Parse(image, &error)) << error;
  // Looked up with the case of both parts swapped, so case is ignored over the full length too.
  ASSERT_NE(module.Find(std::string(255, 't'), std::string(255, 'N')), nullptr);
  EXPECT_TRUE(module.Payload(module.Entries()[0]).empty());
}

// 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. The last line passes the
// checksum of the first part as the start for the second, so data summed in pieces must give the
// same result as in one go.
TEST(SceneModule, Crc32IsTheStandardOne) {
  EXPECT_EQ(saver::Crc32(""), 0u);
  EXPECT_EQ(saver::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(saver::Crc32("56789", saver::Crc32("1234")), 0xCBF43926u);
}

class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/rw-saver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path Write(const char* name, const std::string& bytes) {
    const std::filesystem::path p = folder_ / name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path folder_;
};

TEST_F(ModuleFiles, TellsMissingFromDamagedFromMissingResource) {
  std::string damaged = GoodImage();
  damaged[damaged.size() - 1] ^= 1;
  const std::filesystem::path good = Write("good.scr", GoodImage());
  const std::filesystem::path bad = Write("damaged.scr", damaged);
  const std::filesystem::path huge = folder_ / "huge.scr";
  {
    std::ofstream(huge, std::ios::binary) << GoodImage();
    // One byte over the limit is the smallest size that must be refused.
    std::filesystem::resize_file(huge, saver::kMaxModuleSize + 1);  // sparse: nothing is written
  }
  struct Case {
    std::filesystem::path file;
    const char* name;
    ReadStatus status;
    const char* reason;
  };
  // An empty reason is found in every message, so the Ok case puts no condition on the error text.
  const Case cases[] = {
      {good, "blue_sky", ReadStatus::Ok, ""},
      {good, "WAVES", ReadStatus::NoResource, "holds no resource VRML/WAVES"},
      {bad, "BLUE_SKY", ReadStatus::Damaged, "checksum mismatch"},
      {huge, "BLUE_SKY", ReadStatus::Damaged, "larger than 64 MiB"},
      {folder_ / "missing.scr", "BLUE_SKY", ReadStatus::NoModule, "no such file"},
      {folder_, "BLUE_SKY", ReadStatus::NoModule, "not a file"},
      {{}, "BLUE_SKY", ReadStatus::NoModule, "folder is unknown"},
  };
  for (const Case& c : cases) {
    // Starts with old content, so that a failing read is seen to clear it.
    std::string bytes = "left over", error;
    EXPECT_EQ(saver::ReadModuleResource(c.file, "VRML", c.name, bytes, &error), c.status) << c.file << " " << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(bytes, Resources()[0].payload);
    } else {
      EXPECT_TRUE(bytes.empty()) << c.file;
      // A failure has to name its file. An empty path has no name to look for, so it is left out.
      if (!c.file.empty()) {
        EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
      }
    }
  }
}

}  // namespace
