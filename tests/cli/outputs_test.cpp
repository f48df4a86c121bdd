// What a run leaves on disk: never a file that it reads, whole records after a full disk, every
// sink after SIGTERM or SIGHUP, and no hidden draft after a signal ends it.
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>

#include "base/format.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

namespace fs = std::filesystem;
using test::run_sorvel;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

using Words = std::vector<std::string>;

/// A counter with a view of it, to draw into an animation.
constexpr std::string_view counter =
    "state n = 0\nevery none { n <- n + 1 }\nview = block { text(f\"{n}\") }\nmain = n\n";

/// Runs a Python script that has `sorvel`, the program, and `caught(pid, signal)`, which tells
/// whether the process catches the signal yet: one sent before would end it at once.
test::Outcome drive_sorvel(std::string_view script, const test::Scratch& scratch) {
  std::string preamble = "sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import os, signal, subprocess, time
def caught(pid, number):
    with open(f'/proc/{pid}/status') as status:
        mask = next(line for line in status if line.startswith('SigCgt:')).split()[1]
    return int(mask, 16) & (1 << (number - 1))
)";
  return test::run_python(preamble + std::string(script), {.folder = scratch.folder()});
}

TEST(Outputs, ARunRefusesToWriteWhatItReadsOrWhatAnotherOutputWrites) {
  test::Scratch scratch;
  const std::string doc =
      "use \"lib.sorv\" as lib\ntable: Map<_, _> = load(\"data.tsv\")\n" + std::string(counter);
  const std::pair<std::string, std::string> kept[] = {
      {"doc.sorv", doc},
      {"lib.sorv", "twice(x) = 2 * x\n"},
      {"data.tsv", "a\tb\n1\t2\n"},
      {"p.json", "{\"ports\": {}}"},
  };
  for (const auto& [name, text] : kept) scratch.write(name, text);
  fs::create_symlink("doc.sorv", scratch.path("link.tsv"));
  fs::create_hard_link(scratch.path("data.tsv"), scratch.path("hard.tsv"));
  ASSERT_EQ(run_sorvel({"run", "doc.sorv", "--steps", "2", "--checkpoint", "stop", "k.h5"},
                       {.folder = scratch.folder()})
                .out,
            "2\n");
  const std::string checkpoint = scratch.read("k.h5");

  struct Case {
    Words words;
    std::string err;
  };
  const Case cases[] = {
      {{"--checkpoint", "stop", "doc.sorv"},
       "the checkpoint `doc.sorv` would write over the document `doc.sorv`, which the run reads"},
      {{"--report", "./doc.sorv"}, "the report `./doc.sorv` would write over the document"},
      {{"--watch", "0", "link.tsv", "n"}, "the watch `link.tsv` would write over the document"},
      {{"--watch", "0", "data.tsv", "n"}, "the watch `data.tsv` would write over the loaded file"},
      {{"--watch", "0", "hard.tsv", "n"}, "the watch `hard.tsv` would write over the loaded file"},
      {{"--checkpoint", "stop", "lib.sorv"}, "the checkpoint `lib.sorv` would write over the used"},
      {{"--plan", "p.json", "--report", "p.json"}, "the report `p.json` would write over the plan"},
      {{"--watch", "0", "s.h5", "n", "--checkpoint", "0", "s.h5"},
       "the watch `s.h5` and the checkpoint `s.h5` would write one file"},
      {{"--watch", "0", "w.tsv", "n", "--watch", "1", "w.tsv", "n"},
       "`--watch`: two watches write `w.tsv`, and the file would keep only the later's"},
      {{"--watch", "0", "s.h5:a", "n", "--watch", "0", "./s.h5:b", "n"},
       "the watch `s.h5:a` and the watch `./s.h5:b` would write one file"},
      {{"--checkpoint", "1", "c{}.h5", "--watch", "0", "c00002.h5", "n"},
       "the watch `c00002.h5` and the checkpoint `c{}.h5` would write one file"},
      {{"--restart", "k.h5", "--watch", "0", "k.h5", "n"},
       "the watch `k.h5` would write over the checkpoint `k.h5` that the run restarts from"},
  };
  for (const Case& refused : cases) {
    Words words = {"run", "doc.sorv", "--steps", "2"};
    words.insert(words.end(), refused.words.begin(), refused.words.end());
    test::Outcome outcome = run_sorvel(words, {.folder = scratch.folder()});
    EXPECT_EQ(outcome.status, 1) << refused.err;
    EXPECT_EQ(outcome.out, "") << refused.err;
    EXPECT_THAT(outcome.err, StartsWith("sorvel: " + refused.err));
  }
  for (const auto& [name, text] : kept) EXPECT_EQ(scratch.read(name), text) << name;
  EXPECT_EQ(scratch.read("k.h5"), checkpoint);
  EXPECT_THAT(test::listed(scratch.folder()),
              UnorderedElementsAreArray(
                  {"doc.sorv", "lib.sorv", "data.tsv", "p.json", "link.tsv", "hard.tsv", "k.h5"}));
  // A checkpoint may take the place of the one that the run restarts from.
  test::Outcome resumed = run_sorvel(
      {"run", "doc.sorv", "--restart", "k.h5", "--steps", "1", "--checkpoint", "stop", "k.h5"},
      {.folder = scratch.folder()});
  EXPECT_EQ(resumed.out, "3\n") << resumed.err;
}

TEST(Outputs, ATermOrAHangUpStopsTheRunAsCtrlCDoesAndWritesEverySink) {
  test::Scratch scratch;
  scratch.write("n.sorv", counter);
  test::Outcome stopped = drive_sorvel(R"(
import h5py, json
from PIL import Image
for name in ['SIGTERM', 'SIGHUP']:
    number = getattr(signal, name)
    run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--size', '8x8',
                            '--watch', '0.05', name + '.png', 'view', '--watch', 'stop', name + '.tsv', 'n',
                            '--watch', 'n:1', name + '.h5', 'n', '--checkpoint', 'stop', name + '.ck.h5',
                            '--report', name + '.json'],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Once the animation holds two frames of 8 by 8 pixels.
    spool = f'.{name}.png.{run.pid}.frames'
    while not caught(run.pid, number) or not os.path.exists(spool) or os.stat(spool).st_size < 512:
        time.sleep(0.01)
    run.send_signal(number)
    out, err = run.communicate()
    n = out.strip()
    print(run.returncode, err.startswith(f'sorvel: interrupted by {name} after '),
          Image.open(name + '.png').n_frames > 1,
          open(name + '.tsv').read().splitlines()[1].split('\t')[1] == n,
          str(h5py.File(name + '.h5')['n'][-1]) == n,
          'updates' in json.load(open(name + '.json')),
          [file for file in os.listdir('.') if file.startswith('.')], n)
)",
                                       scratch);
  std::vector<std::string_view> lines = base::lines(stopped.out);
  ASSERT_EQ(lines.size(), 2U) << stopped.out << stopped.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name = i == 0 ? "SIGTERM" : "SIGHUP";
    std::string_view line = lines[i];
    std::size_t last = line.rfind(' ');
    EXPECT_EQ(line.substr(0, last), "1 True True True True True []") << name;
    test::Outcome resumed =
        run_sorvel({"run", "n.sorv", "--restart", name + ".ck.h5", "--steps", "1"},
                   {.folder = scratch.folder()});
    EXPECT_EQ(resumed.out, std::to_string(*base::parse_int(line.substr(last + 1)) + 1) + "\n")
        << name << resumed.err;
  }
}

TEST(Outputs, ASecondSignalEndsTheRunAtOnceAndLeavesNoDraft) {
  test::Scratch scratch;
  scratch.write("n.sorv", counter);
  // Frames of the full size take a while to be written into the animation at the stop, and the
  // second signal comes while they are.
  test::Outcome ended = drive_sorvel(R"(
run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--watch', '0.02', 'a.png', 'view'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not os.path.exists(f'.a.png.{run.pid}.frames'):
    time.sleep(0.001)
time.sleep(0.4)
run.send_signal(signal.SIGTERM)
while not os.path.exists(f'.a.png.{run.pid}.writing') and run.poll() is None:
    time.sleep(0.0005)
run.send_signal(signal.SIGHUP)
print(run.wait(), sorted(os.listdir('.')))
)",
                                     scratch);
  EXPECT_EQ(ended.out, "-1 ['n.sorv']\n") << ended.err;
}

// Before the first step nothing is written yet, so a stop signal that comes while the document is
// elaborated, or while its ports are seeded, ends the run at the end of that stage.
TEST(Outputs, AStopSignalBeforeTheFirstStepEndsTheRunWithASentenceAndWritesNothing) {
  test::Scratch scratch;
  scratch.write("long.sorv", "main = 1" + base::repeat(" + 1", 1'000'000) + "\n");
  // Some seconds on one thread, on a kernel that no stop cuts short.
  scratch.write("seeded.sorv",
                "state u = for i in 0..100000 { reduce a := 0.0 for k in 0..1000 { a + sin(0.001 * "
                "i * k) } }\nstate t = 0\nevery none { t <- t + 1 }\nmain = t\n");
  test::Outcome stopped = drive_sorvel(R"(
for doc, name, after in [('long', 'SIGTERM', 0), ('seeded', 'SIGHUP', 0.3), ('seeded', 'SIGINT', 0.3)]:
    number = getattr(signal, name)
    run = subprocess.Popen([sorvel, 'run', doc + '.sorv', '--watch', 'stop', 'w.tsv', 'main',
                            '--report', 'r.json'],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, SORVEL_THREADS='1'))
    while not caught(run.pid, number):
        time.sleep(0.005)
    time.sleep(after)
    run.send_signal(number)
    out, err = run.communicate()
    print(run.returncode, repr(out), repr(err), sorted(os.listdir('.')))
)",
                                       scratch);
  const std::string listed = " ['long.sorv', 'seeded.sorv']";
  EXPECT_EQ(stopped.out,
            "1 '' 'sorvel: interrupted by SIGTERM before the first step\\n'" + listed + "\n" +
                "1 '' 'sorvel: interrupted by SIGHUP before the first step\\n'" + listed + "\n" +
                "1 '' 'sorvel: interrupted before the first step\\n'" + listed + "\n")
      << stopped.err;
}

// A stop that comes while a long unit is compiled for the module cuts the compile short, where it
// would otherwise go on for some seconds and the answer be printed, and the run ends as a stop
// during the evaluation does. The module's compiler is loaded just before its first compile.
TEST(Outputs, AStopSignalWhileAUnitIsCompiledEndsTheRunAsAStoppedEvaluationDoes) {
  test::Scratch scratch;
  std::string chain = "row = for i in 0..64 { 1.0 * i }\nmain = row";
  for (int link = 1; link <= 40'000; ++link) {
    base::append(chain, " but (({}): {}.5)", link % 64, link);
  }
  scratch.write("chain.sorv", chain + "\n");
  test::Outcome stopped = drive_sorvel(R"(
run = subprocess.Popen([sorvel, 'run', 'chain.sorv', '--strategy', 'engine=wasm'],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
def compiling():
    with open(f'/proc/{run.pid}/maps') as maps:
        return any(line.rstrip().endswith('/wasm.so') for line in maps)
while run.poll() is None and not compiling():
    time.sleep(0.005)
time.sleep(0.2)
run.send_signal(signal.SIGTERM)
out, err = run.communicate()
print(run.returncode, repr(out), repr(err))
)",
                                       scratch);
  EXPECT_EQ(stopped.out, "1 '' 'sorvel: main: the walk was abandoned\\n'\n") << stopped.err;
}

// `timeout` sends its signal to the process and again to its group, a moment apart: one stop. It
// waits long enough for a sanitized build on a loaded machine to be stepping by then.
TEST(Outputs, AStopThatTimeoutSendsTwiceIsOneRequest) {
  test::Scratch scratch;
  scratch.write("n.sorv", counter);
  test::Outcome stopped = test::run({"timeout", "-s", "TERM", "2", test::build_path("bin/sorvel"),
                                     "run", "n.sorv", "--watch", "stop", "n.tsv", "n"},
                                    {.folder = scratch.folder()});
  EXPECT_EQ(stopped.status, 124);
  EXPECT_THAT(stopped.err, StartsWith("sorvel: interrupted by SIGTERM after "));
  std::optional<std::int64_t> answer = base::parse_int(base::trim(stopped.out));
  ASSERT_TRUE(answer) << stopped.out << stopped.err;
  std::string table = scratch.read("n.tsv");
  std::vector<std::string_view> rows = base::lines(table);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_THAT(rows[1], testing::EndsWith("\t" + std::to_string(*answer)));
}

TEST(Outputs, ARunRemovesTheDraftsThatAKilledRunLeftBesideItsOutputs) {
  test::Scratch scratch;
  scratch.write("n.sorv", counter);
  test::Outcome killed = drive_sorvel(R"(
run = subprocess.Popen([sorvel, 'run', 'n.sorv', '--size', '8x8', '--watch', '0', 'a.png', 'view'])
while not os.path.exists(f'.a.png.{run.pid}.frames'):
    time.sleep(0.001)
run.send_signal(signal.SIGKILL)
run.wait()
print(run.pid)
)",
                                      scratch);
  std::string dead = std::string(base::trim(killed.out));
  ASSERT_TRUE(fs::exists(scratch.path(".a.png." + dead + ".frames"))) << killed.err;
  // A process that lives may still be writing its own; another name is no output of this run.
  const std::string alive = ".a.png." + std::to_string(getpid()) + ".frames";
  const std::string other = ".b.png." + dead + ".frames";
  for (const std::string& name : {alive, other, ".c00003.h5." + dead + ".writing"}) {
    scratch.write(name, "");
  }

  test::Outcome next = run_sorvel({"run", "n.sorv", "--steps", "2", "--size", "8x8", "--watch", "0",
                                   "a.png", "view", "--checkpoint", "stop", "c{}.h5"},
                                  {.folder = scratch.folder()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(test::listed(scratch.folder()),
              UnorderedElementsAreArray(Words{"n.sorv", "a.png", "c00000.h5", alive, other}));
}

/// The environment in which the program's disk is full after `bytes`.
std::vector<std::string> full_after(std::size_t bytes) {
  return {"LD_PRELOAD=" + test::build_path("tests/full_disk.so"),
          base::format("FULL_DISK_AFTER={}", bytes), "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST(Outputs, AFullDiskLeavesOnlyWholeRecords) {
  test::Scratch scratch;
  scratch.write("n.sorv", counter);
  struct Case {
    std::string out;
    std::size_t room;
  };
  const Case cases[] = {{"x.tsv", 1000}, {"x.jsonl", 1000}, {"x.json", 0}, {"y.tsv", 3}};
  for (const auto& [out, room] : cases) {
    test::Outcome full =
        run_sorvel({"run", "n.sorv", "--steps", "1000", "--watch", "n:1", out, "n"},
                   {.folder = scratch.folder(), .environment = full_after(room)});
    EXPECT_EQ(full.status, 1) << out;
    EXPECT_EQ(full.err, "sorvel: the watch `" + out + "`: No space left on device\n");
  }
  // Each row holds its own number, so a row cut short would read back as another.
  test::Outcome read = test::run_python(R"(
import json, os
text = open('x.tsv').read()
rows = [line.split('\t') for line in text.splitlines()]
print(text.endswith('\n'), rows[0], all(row == [str(i), str(i)] for i, row in enumerate(rows[1:])))
text = open('x.jsonl').read()
rows = [json.loads(line) for line in text.splitlines()]
print(text.endswith('\n'), len(rows) > 1, all(row['n'] == i for i, row in enumerate(rows)))
print(os.path.exists('x.json'), os.path.exists('y.tsv'))
)",
                                        {.folder = scratch.folder()});
  EXPECT_EQ(read.out, "True ['time', 'n'] True\nTrue True True\nFalse False\n") << read.err;

  // An animation that cannot be finished leaves no file, and no draft.
  for (std::size_t room : {2000, 44000}) {
    test::Outcome full = run_sorvel(
        {"run", "n.sorv", "--steps", "40", "--size", "16x16", "--watch", "0", "a.png", "view"},
        {.folder = scratch.folder(), .environment = full_after(room)});
    EXPECT_EQ(full.status, 1) << room;
    EXPECT_THAT(full.err, StartsWith("sorvel: the watch `a.png`: ")) << room;
    EXPECT_THAT(test::listed(scratch.folder()),
                UnorderedElementsAreArray({"n.sorv", "x.tsv", "x.jsonl"}))
        << room;
  }
}

}  // namespace
}  // namespace sorvel_cli
