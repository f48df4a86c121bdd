#include "sorvel/graph/workspace/workspace.h"

#include <gmock/gmock.h>

#include "base/format.h"
#include "sorvel/graph/workspace/library.h"
#include "tests/support/scratch.h"

namespace sorvel::graph::workspace {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

class Gathering : public testing::Test {
 protected:
  Workspace root(std::string_view source) {
    return gather(files.write("root.sorv", source), source);
  }

  static std::vector<std::string> messages(const Workspace& workspace) {
    std::vector<std::string> all;
    for (const ast::Diag& diag : workspace.diags) {
      all.push_back(base::format("{}: {}", diag.line, diag.message));
    }
    return all;
  }

  test::Scratch files;
};

TEST_F(Gathering, ARootAloneBringsTheLibraryAndItsTheme) {
  Workspace workspace = root("main = 1");
  EXPECT_THAT(messages(workspace), IsEmpty());
  ASSERT_EQ(workspace.docs.size(), 9);
  EXPECT_EQ(workspace.docs[workspace.docs[0].imports.at("theme")].label(), "color.sorv");
  for (const StdDoc& library : parsed_std()) {
    EXPECT_TRUE(library.doc->doc) << library.file_name;
    for (const ast::Item& item : library.doc->items) EXPECT_TRUE(item.doc) << item.name;
  }
}

TEST_F(Gathering, FilesAreReadOnceDepthFirstAndRelativeToTheirUser) {
  files.write("sub/a.sorv", "use \"b.sorv\" as inner\n");
  files.write("sub/b.sorv", "x = 1\n");
  Workspace workspace =
      root("\nuse \"sub/a.sorv\"\nuse \"sub/../sub/b.sorv\"\nuse \"sub/a.sorv\"\n");
  EXPECT_THAT(messages(workspace), IsEmpty());
  ASSERT_EQ(workspace.docs.size(), 11);
  EXPECT_EQ(workspace.docs[0].aliases.at("b"), 10);
  EXPECT_EQ(workspace.docs[10].prefix, "a.inner.");
  EXPECT_EQ(workspace.docs[10].used_at, 2);
}

TEST_F(Gathering, FaultsOfUsedFilesStandOnTheRootsLineAndTheRestStillGathers) {
  files.write("bad.sorv", "\n\n\n\n\n\nx = = 1\n");
  files.write("loop.sorv", "use \"root.sorv\"\nuse \"good.sorv\"\n");
  files.write("good.sorv", "y = 1\n");
  Workspace workspace = root("\n\nuse \"bad.sorv\"\nuse \"loop.sorv\"\n");
  EXPECT_THAT(
      messages(workspace),
      ElementsAre(StartsWith("3: bad.sorv line 7: "),
                  "4: loop.sorv line 1: use \"root.sorv\": the use-graph is a cycle through "
                  "this line, and it must be acyclic (spec §10)"));
  EXPECT_FALSE(workspace.diags[0].span);
  EXPECT_EQ(workspace.docs.back().label(), "good.sorv");
}

TEST_F(Gathering, EachUseOfAModuleIsAnInstanceWithItsOwnHoles) {
  files.write("gas.sorv", "module gas(gamma: Real = 1.4) {\n  cv = 1.0 / gamma\n}\n");
  Workspace workspace = root(
      "use \"gas.sorv\" as mono with (gamma: 1.5)\nuse \"gas.sorv\" as air\n"
      "use \"gas.sorv\"::{cv}\n");
  EXPECT_THAT(messages(workspace), IsEmpty());
  const WsDoc& mono = workspace.docs[workspace.docs[0].aliases.at("mono")];
  const WsDoc& air = workspace.docs[workspace.docs[0].aliases.at("air")];
  EXPECT_EQ(mono.holes.at("gamma").arg->as<ast::Expr::Real>()->value, 1.5);
  EXPECT_EQ(mono.holes.at("gamma").scope, root_doc);
  EXPECT_EQ(air.holes.at("gamma").arg->as<ast::Expr::Real>()->value, 1.4);
  EXPECT_EQ(air.holes.at("gamma").scope, std::nullopt);
  EXPECT_EQ(air.prefix, "air.");
  EXPECT_EQ(workspace.docs[workspace.docs[0].imports.at("cv")].label(), "module `gas`");
}

TEST_F(Gathering, AFibersNameHeadsAPatternEverywhereButInTheLibrary) {
  Workspace workspace = root("fiber corner = (a: Real, b: Real)\ncorner(p, q) = c\nf(x) = x\n");
  const std::vector<ast::Item>& items = workspace.docs[0].doc->items;
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[2].name, "q");
  EXPECT_TRUE(items[2].kind.is<ast::ItemKind::PatternBinding>());
  EXPECT_TRUE(items[3].kind.is<ast::ItemKind::Function>());
  EXPECT_EQ(workspace.docs[8].doc, parsed_std().back().doc);
}

TEST_F(Gathering, EachFaultyLineIsRefusedOnce) {
  files.write("a.sorv", "x = 1\ntheme = 2\n");
  files.write("b.sorv", "x = 2\n");
  files.write("2d.sorv", "");
  files.write("latin.sorv", "x = \"\xe9\"\n");
  files.write("folder.sorv/inside", "");
  files.write("m.sorv", "module m() {\n  y = 1\n}\nstray = 2\n");
  files.write("typed.sorv", "\nvec(p: Real, q) = v\n");
  files.write("passwd",
              "root:x:0:0:root:/root:/bin/bash\nsecret:x:1:1::/:/bin/sh\n\nx = 1\n"
              "daemon:x:2:2::/:/usr/sbin/nologin\n");
  const std::string module = "module h(a: Real, f(x: Real): Real) {\n  y = a\n}\n";
  const std::pair<std::string, std::string> cases[] = {
      {"use \"missing.sorv\"::{x}", "1: use \"missing.sorv\": No such file"},
      {"use \"folder.sorv\"", "1: use \"folder.sorv\": Is a directory"},
      {"use \"latin.sorv\"", "UTF-8"},
      {std::string("use \"a.sorv\0.bak\" as a", 22), "NUL"},
      {"use \"2d.sorv\"", "the file stem is not a name"},
      {"use \"a.sorv\"\nuse \"b.sorv\" as a", "2: use \"b.sorv\": `a` is already bound here"},
      {"use \"m.sorv\"", "m.sorv declares `module m` and binds `stray` at line 4 beside it"},
      {"use \"a.sorv\" with (k: 1)", "a.sorv declares no module `a`, so it is one implicit module"},
      {"use \"typed.sorv\"", "1: typed.sorv line 2: a top-level pattern states its sub-patterns"},
      {"use \"passwd\"",
       "1: use \"passwd\": the file is not a sorvel document: 3 of its 4 lines do not parse"},
      {module + "use h with (a: 1, f: g, z: 2)", "no hole `z` (its holes are `a`, `f`)"},
      {module + "use h with (f: g)", "4: use h as h: every hole of a module takes an argument"},
      {module + "use h with (a: 1, f: 1 + 2)", "`f`, declared at line 1, is given an expression"},
      {module + module, "4: module h: a document names each of its modules once"},
      {"module k(y: Real) {\n  y = 1\n}", "2: module k: a hole and an item of the body"},
      {"module k() {\n  y = 1\n}\nuse k\nuse k", "5: use k as k: `k` is already bound here"},
      {"use std", "write `use std::{…}` naming the names this document uses, or `use std::*`"},
      {"use std as s", "use std as s: a namespace is taken by name"},
      {"use lib::*", "the namespaces are `std` — write a quoted path to read a file"},
      {"use std::{sq, cube}", "use std::{sq, cube}: an import names a binding the namespace"},
      {"use std::*\nsq = 1\ntheme = nord", "`sq` is bound at line 2 and by the standard library"},
      {"use \"a.sorv\"::{theme}", "`theme` is imported here already, from color.sorv"},
      {"use \"a.sorv\"::*\nuse \"b.sorv\"::{x}", "`x` is imported here already, from a.sorv"},
  };
  for (const auto& [source, message] : cases) {
    EXPECT_THAT(messages(root(source)), ElementsAre(HasSubstr(message))) << source;
  }
}

TEST_F(Gathering, AnEndlessChainOfFilesEndsInADiagnostic) {
  for (int i = 0; i < 1100; ++i) {
    files.write(base::format("f{}.sorv", i), base::format("use \"f{}.sorv\"\n", i + 1));
  }
  EXPECT_THAT(messages(root("use \"f0.sorv\"")), ElementsAre(HasSubstr("chain of used files")));
}

}  // namespace
}  // namespace sorvel::graph::workspace
