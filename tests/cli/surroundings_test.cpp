// What the program does when its surroundings fail it: a reader that goes away, a full disk, a
// folder it may not write, a machine without a GPU, a module that does not load.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>

#include "base/format.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

namespace fs = std::filesystem;
using test::run_sorvel;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

using Words = std::vector<std::string>;

constexpr std::string_view counter =
    "port k = 1\nstate t = 0.0\nevery none { t <- t + 1.0 }\nmain = block { text(f\"{t + k}\") }\n";

/// A copy of the program with no modules beside it.
std::string program_alone(test::Scratch& scratch) {
  std::string program = scratch.write("bin/sorvel", "");
  fs::copy_file(test::build_path("bin/sorvel"), program, fs::copy_options::overwrite_existing);
  return program;
}

TEST(Surroundings, AClosedPipeEndsTheProgramQuietly) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", counter);
  // The shell tells how the program ended, on standard error, where the program's own words go.
  constexpr std::string_view pipeline =
      "{ \"$@\"; echo \"status $?\" >&2; } | head -c 1 > /dev/null";
  for (const Words& arguments :
       {Words{"run", path, "--steps", "10000000", "--watch", "t:1", "-", "t"},
        Words{"eval", "for i in 0..1000000 { i }", "--limit", "0"}}) {
    Words command = {"sh", "-c", std::string(pipeline), "sh", test::build_path("bin/sorvel")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(test::run(command).err, "status 141\n") << arguments[0];
  }
}

TEST(Surroundings, AFullDiskIsASentenceAndTheDeviceStays) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", counter);
  for (std::string_view name : {"full.tsv", "full.png"}) {
    fs::create_symlink("/dev/full", scratch.path(name));
  }
  for (const Words& outputs :
       {Words{"--report", "/dev/full"}, Words{"--checkpoint", "stop", "/dev/full"},
        Words{"--watch", "t:1", "full.tsv", "t"}, Words{"--watch", "stop", "full.png", "main"}}) {
    Words arguments = {"run", path, "--steps", "3"};
    arguments.insert(arguments.end(), outputs.begin(), outputs.end());
    test::Outcome outcome = run_sorvel(arguments, {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 1) << outputs[0];
    EXPECT_THAT(outcome.err, HasSubstr("No space left on device")) << outputs[0];
    struct stat device;
    ASSERT_EQ(stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << outputs[0] << " replaced /dev/full";
  }

  // The one short answer of a piped session is written only as its input is read.
  test::Outcome session = test::run(
      {"sh", "-c", "\"$0\" repl \"$1\" > /dev/full", test::build_path("bin/sorvel"), path},
      {.input = "main\n"});
  EXPECT_EQ(session.status, 1);
  EXPECT_EQ(session.err, "sorvel: writing standard output: No space left on device\n");
}

TEST(Surroundings, AReadOnlyFolderIsASentenceAndKeepsItsFiles) {
  test::Scratch scratch;
  scratch.write("doc.sorv", counter);
  fs::permissions(scratch.folder(), fs::perms::owner_write, fs::perm_options::remove);
  // Root writes where the permissions say no, unless it gives up the capability to.
  Words command =
      geteuid() == 0 ? Words{"setpriv", "--bounding-set=-dac_override,-dac_read_search"} : Words{};
  command.push_back(test::build_path("bin/sorvel"));

  const Words run = {"run", "doc.sorv", "--steps", "3"};
  for (const Words& arguments :
       {Words{"set", "doc.sorv", "k=2"}, Words{"--report", "r.json"},
        Words{"--checkpoint", "stop", "c.h5"}, Words{"--watch", "t:1", "t.tsv", "t"},
        Words{"--watch", "stop", "f.png", "main"}, Words{"--watch", "t:1", "in/t.tsv", "t"}}) {
    Words whole = command;
    if (arguments[0] != "set") whole.insert(whole.end(), run.begin(), run.end());
    whole.insert(whole.end(), arguments.begin(), arguments.end());
    test::Outcome outcome = test::run(whole, {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 1) << arguments.back();
    EXPECT_THAT(outcome.err, HasSubstr("Permission denied")) << arguments.back();
    EXPECT_THAT(test::listed(scratch.folder()), UnorderedElementsAreArray({"doc.sorv"}));
    EXPECT_EQ(scratch.read("doc.sorv"), counter);
  }
  fs::permissions(scratch.folder(), fs::perms::owner_write, fs::perm_options::add);
}

TEST(Surroundings, WithoutAGpuAFigureOfMeshesIsASentence) {
  test::Scratch scratch;
  test::Outcome outcome = run_sorvel(
      {"run", test::source_path("examples/surface.sorv"), "--watch", "stop", "surface.png", "main"},
      {.folder = scratch.folder(),
       .environment = {"VK_ICD_FILENAMES=/dev/null/none.json",
                       "VK_DRIVER_FILES=/dev/null/none.json"}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("a frames watch draws on a GPU, and no GPU adapter is "
                                     "available"));
  EXPECT_THAT(test::listed(scratch.folder()), testing::IsEmpty());
}

TEST(Surroundings, AModuleThatCannotLoadFailsOnlyWhatNeedsIt) {
  test::Scratch scratch;
  std::string program = program_alone(scratch);
  scratch.write("lib/sorvel/hdf5.so", "not a module");
  std::string path = scratch.write("doc.sorv", counter);

  test::Outcome plain = test::run({program, "run", path, "--steps", "3"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  test::Outcome saved = test::run(
      {program, "run", path, "--steps", "3", "--checkpoint", "stop", scratch.path("c.h5")});
  EXPECT_EQ(saved.status, 1);
  EXPECT_THAT(saved.err, HasSubstr("the `hdf5` module cannot be loaded"));
  EXPECT_FALSE(fs::exists(scratch.path("c.h5")));
}

TEST(Surroundings, WithoutTheModuleFolderOnlyTheCompiledEnginesAreMissed) {
  test::Scratch scratch;
  std::string program = program_alone(scratch);
  // Two updates that would each repay a module over so many steps.
  std::string path = scratch.write("doc.sorv", R"(n = 4096
state u = for i in 0..n { 0.0001 * i }
state w = for i in 0..n { 0.0002 * i }
every none { u <- for i in 0..n { 3.9 * u[i] * (1.0 - u[i]) } }
every none { w <- for i in 0..n { 3.7 * w[i] * (1.0 - w[i]) } }
main = [u[7], w[9]]
)");
  auto run = [&](std::string_view engine) {
    return test::run({program, "run", path, "--steps", "4000", "--format", "literal", "--strategy",
                      base::format("engine={}", engine)});
  };

  test::Outcome chosen = run("auto");
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out, run_sorvel({"run", path, "--steps", "4000", "--format", "literal"}).out);
  EXPECT_THAT(chosen.err, HasSubstr("so it runs on bytecode — the `wasm` module cannot be loaded"));
  EXPECT_EQ(chosen.err.find("sorvel: "), chosen.err.rfind("sorvel: ")) << "told once";

  // A named engine says so before it computes anything, an initial field too large for the
  // evaluator's ceiling among them, and names the module that it looked for.
  std::string large =
      scratch.write("large.sorv", R"(state u = for (i, j) in [1000, 1000] { 0.001 * i + j }
every none { u <- for (i, j) in [1000, 1000] { 0.9 * u[i, j] } }
main = u[3, 4]
)");
  std::string module = scratch.path("lib/sorvel/wasm.so");
  for (std::string_view document : {path, large}) {
    for (std::string_view engine : {"wasm", "device"}) {
      test::Outcome named = test::run({program, "run", std::string(document), "--steps", "2",
                                       "--strategy", base::format("engine={}", engine)});
      EXPECT_EQ(named.status, 1) << engine;
      EXPECT_EQ(named.err, base::format("sorvel: the engine \"{}\" cannot run here — the `wasm` "
                                        "module cannot be loaded: {}: cannot open shared object "
                                        "file: No such file or directory\n",
                                        engine, module));
      EXPECT_EQ(named.out, "");
    }
  }
}

TEST(Surroundings, WithoutTheModuleFolderALargeNodeSaysOnceThatItRunsOnBytecode) {
  test::Scratch scratch;
  std::string program = program_alone(scratch);
  // Two fields that are each large enough to repay a module at their first evaluation.
  std::string path = scratch.write("doc.sorv", R"(n = 4000000
a = for i in 0..n {
  x := 0.0001 * i
  3.9 * x * (1.0 - x) + 0.5 * x * x + 0.25 * x * x * x - 0.125 * x * (0.5 - x) * (0.25 + x) + 0.0625 * x * x * (1.0 - x) * (2.0 - x)
}
b = for i in 0..n {
  x := 0.0002 * i
  3.7 * x * (1.0 - x) + 0.5 * x * x + 0.25 * x * x * x - 0.125 * x * (0.5 - x) * (0.25 + x) + 0.0625 * x * x * (1.0 - x) * (2.0 - x)
}
main = [sum(a), sum(b)]
)");

  test::Outcome chosen = test::run({program, "run", path, "--format", "literal"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out, run_sorvel({"run", path, "--format", "literal"}).out);
  EXPECT_THAT(chosen.err, HasSubstr("sorvel: `a`: it would repay the compiled module, which "
                                    "refused it, so it runs on bytecode — the `wasm` module "
                                    "cannot be loaded"));
  EXPECT_EQ(chosen.err.find("sorvel: "), chosen.err.rfind("sorvel: ")) << "told once";
}

}  // namespace
}  // namespace sorvel_cli
