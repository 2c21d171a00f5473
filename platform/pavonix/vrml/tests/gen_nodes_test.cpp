// The node table's generator (tools/gen_nodes.py), run as the build runs it: what it
// makes of a table, and the tables it refuses.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "test_util.h"

namespace pavonix {
namespace {

// Runs the generator script as a child process on small tables written to a temporary folder, and
// judges it by exit status, printed text and the files it leaves. Generate builds the command and
// collects the result, and Read loads a generated file for searching. One test feeds tables with a
// single mistake each and expects a refusal; the other feeds a good table, first with --list and
// then for real. The searches look for short fragments, so the rest of the generated text may
// change freely.
struct GeneratorRun {
  // Stays -1 when the process could not be started or did not exit normally, a value no exit
  // status can have.
  int status = -1;
  std::string output;  // stdout and stderr
};

// The paths stand in single quotes, so spaces in them do no harm. The extra text goes in unquoted,
// which lets it be an option or nothing at all. Standard error is merged into the one pipe popen
// offers, so error messages land in the output too.
GeneratorRun Generate(const std::string& table, const std::string& outDir, const char* extra = "") {
  std::string command = std::string("'") + PAVONIX_PYTHON + "' '" + PAVONIX_NODES_GENERATOR + "' '" +
                        table + "' '" + outDir + "' " + extra + " 2>&1";
  GeneratorRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  // Reads until the pipe closes before waiting for the child; a child with much to say would
  // otherwise block on a full pipe. A read of 0 bytes ends the loop.
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  // pclose waits for the child and returns a wait status, not the exit code. The code is
  // meaningful only after a normal exit, so death by a signal gives -1.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened reads as an empty string, so a search for expected text then fails
// and no separate check for the file is needed.
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kBases = "base Node\nbase GroupingNode children\n";

TEST(NodeGenerator, RefusesBrokenTablesSayingWhereAndWhy) {
  struct Case {
    const char* what;
    std::string table;
    const char* message;
  };
  const Case cases[] = {
      {"unknown access", std::string(kBases) + "component a\nBox : Node\n  feild SFVec3f size 2 2 2\n",
       "table.txt:5: unknown access \"feild\""},
      {"unknown type", std::string(kBases) + "component a\nBox : Node\n  field SFVec4f size 2 2 2\n",
       "table.txt:5: unknown field type \"SFVec4f\""},
      {"a declaration twice", std::string(kBases) + "component a\nBox : Node\n  field SFVec3f size 1 1 1\n"
                                                    "  field SFVec3f size 2 2 2\n",
       "table.txt:6: Box declares \"size\" twice"},
      {"a type twice", std::string(kBases) + "component a\nBox : Node\ncomponent b\nBox : Node\n",
       "table.txt:6: node type Box appears twice"},
      {"a component twice", std::string(kBases) + "component a\nBox : Node\ncomponent a\n",
       "table.txt:5: component \"a\" appears twice"},
      {"a type outside any component", std::string(kBases) + "Box : Node\n",
       "table.txt:3: node type Box before any \"component\" line"},
      {"an undeclared base", std::string(kBases) + "component a\nBox : ShapeNode\n",
       "table.txt:4: base class ShapeNode has no \"base\" line"},
      {"a base's member missing", std::string(kBases) + "component a\nGroup : GroupingNode\n"
                                                        "  field SFVec3f bboxSize -1 -1 -1\n",
       "Group lacks children, which its base GroupingNode holds"},
      {"a declaration before any type", std::string(kBases) + "component a\n  field SFBool on TRUE\n",
       "table.txt:4: a declaration outside a node type"},
      {"no types at all", std::string(kBases), "no node types"},
      {"a type in an undeclared category", std::string(kBases) + "component a\nBox : Node geometry\n",
       "table.txt:4: category \"geometry\" has no \"category\" line"},
      {"a field taking an undeclared category",
       std::string(kBases) + "category child child nodes\ncomponent a\nShape : Node child\n"
                             "  exposedField SFNode geometry NULL geometry\n",
       "table.txt:6: category \"geometry\" has no \"category\" line"},
      {"an eventIn with a category",
       std::string(kBases) + "category child child nodes\ncomponent a\nGroup : GroupingNode\n"
                             "  eventIn MFNode addChildren [] child\n  exposedField MFNode children [] child\n",
       "table.txt:6: an eventIn takes no category"},
      {"a category twice", std::string(kBases) + "category child child nodes\ncategory child others\n",
       "table.txt:4: category \"child\" appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so output left by one could not be taken for output of the next.
    test::TempDir dir;
    GeneratorRun r = Generate(dir.write("table.txt", c.table), (dir.path / "out").string());
    // Python also exits with 1 on an uncaught exception, so the status alone does not prove a
    // proper refusal; the two searches for the message do.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("error: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out")) << "nothing is written for a broken table";
  }
}

// The table puts Sphere before Box and shapes before groups, so that name order and table order
// give different results and the checks can tell them apart.
TEST(NodeGenerator, KindsInNameOrderAndFieldBasesWithoutTheBaseMembers) {
  test::TempDir dir;
  std::string table = dir.write("table.txt", std::string(kBases) +
                                                 "category child child nodes\n"
                                                 "category geometry a geometry node\n"
                                                 "component shapes  # comment\n"
                                                 "Sphere : Node geometry\n"
                                                 "  field SFFloat radius 1\n"
                                                 "Box : Node geometry\n"
                                                 "  field SFVec3f size 2 2 2\n"
                                                 "component groups\n"
                                                 "Group : GroupingNode child\n"
                                                 "  eventIn MFNode addChildren\n"
                                                 "  exposedField MFNode children [] child\n"
                                                 "  eventOut SFBool busy\n");
  std::string out = (dir.path / "out").string();
  GeneratorRun list = Generate(table, out, "--list");
  ASSERT_EQ(list.status, 0) << list.output;
  // Component headers come in table order, unlike the kinds. As the output includes standard
  // error, the exact match also shows that no warning was printed.
  EXPECT_EQ(list.output,
            "include/pavonix/vrml/node_kinds.h\ninclude/pavonix/vrml/fields/shapes.h\n"
            "include/pavonix/vrml/fields/groups.h\nsrc/node_types.cpp\n");
  EXPECT_FALSE(std::filesystem::exists(out)) << "--list writes nothing";

  GeneratorRun r = Generate(table, out);
  ASSERT_EQ(r.status, 0) << r.output;
  std::string kinds = Read(dir.path / "out/include/pavonix/vrml/node_kinds.h");
  // Proto follows the built-in kinds but is not counted among them: Box, Group and Sphere make 3.
  EXPECT_NE(kinds.find("  Box,\n  Group,\n  Sphere,\n  Proto,\n"), std::string::npos) << kinds;
  EXPECT_NE(kinds.find("kBuiltinNodeTypeCount = 3;"), std::string::npos) << kinds;

  std::string groups = Read(dir.path / "out/include/pavonix/vrml/fields/groups.h");
  EXPECT_NE(groups.find("class GroupFields : public GroupingNode {"), std::string::npos) << groups;
  // Indexes number every declaration in table order, including the eventIn without storage and the
  // field the base holds, so busy is 2 although it is the only member generated here.
  EXPECT_NE(groups.find("kAddChildren = 0,\n    kChildren = 1,\n    kBusy = 2,"), std::string::npos) << groups;
  EXPECT_NE(groups.find("  SFBool busy;"), std::string::npos) << groups;  // eventOuts keep their value
  EXPECT_EQ(groups.find("MFNode children;"), std::string::npos) << "the base holds it";
  EXPECT_EQ(groups.find("addChildren;"), std::string::npos) << "an eventIn has no storage";

  std::string types = Read(dir.path / "out/src/node_types.cpp");
  EXPECT_NE(types.find("std::make_shared<SphereNode>()"), std::string::npos) << types;
  std::size_t box = types.find("&BoxFields::staticType()"), group = types.find("&GroupFields::staticType()"),
              sphere = types.find("&SphereFields::staticType()");
  // npos is the largest value of its type, so once sphere is known to be found, the two
  // comparisons below also prove that box and group were.
  ASSERT_NE(sphere, std::string::npos);
  EXPECT_LT(box, group);
  EXPECT_LT(group, sphere);
  // Categories: Box and Sphere are geometry (bit 1), Group a child (bit 0), and
  // Group's children take child nodes; the default before the category stays.
  EXPECT_NE(types.find("0x2u,  // Box\n      0x1u,  // Group\n      0x2u,  // Sphere\n"), std::string::npos)
      << types;
  EXPECT_NE(types.find("{NodeKind::Group, \"children\", 0},"), std::string::npos) << types;
  EXPECT_NE(types.find("FieldType::MFNode, \"[]\","), std::string::npos) << types;
  EXPECT_NE(types.find("{\"geometry\", \"a geometry node\"},"), std::string::npos) << types;
}

}  // namespace
}  // namespace pavonix
