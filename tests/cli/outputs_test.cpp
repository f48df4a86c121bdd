// What a run leaves on disk: every sink after SIGTERM or SIGHUP, and no hidden draft after a
// signal ends it.
#include <gmock/gmock.h>

#include "base/format.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using test::run_sorvel;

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
run.send_signal(signal.SIGTERM)
print(run.wait(), sorted(os.listdir('.')))
)",
                                     scratch);
  EXPECT_EQ(ended.out, "-15 ['n.sorv']\n") << ended.err;
}

}  // namespace
}  // namespace sorvel_cli
