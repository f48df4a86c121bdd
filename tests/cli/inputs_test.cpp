#include <gmock/gmock.h>

#include <filesystem>

#include "base/format.h"

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using testing::AllOf;
using testing::HasSubstr;

// Neither file is read: a table whose size passes what the process may map, and a small HDF5 file
// whose dataset unpacks to 3.2 GB, are refused from their sizes under `ulimit -v`.
TEST(Inputs, ASizeOverTheAddressSpaceLimitIsRefusedByFileAndBinding) {
  test::Scratch scratch;
  std::string table = "t,x\n";
  while (table.size() < 10'000) table += "1,2\n";
  scratch.write("big.csv", table);
  std::filesystem::resize_file(scratch.path("big.csv"), std::uintmax_t{6} << 30);
  test::Outcome python = test::run_python(R"(
import h5py
h5py.File('packed.h5', 'w').create_dataset('x', shape=(400_000_000,), dtype='f8',
                                           chunks=(1 << 20,), compression='gzip')
)",
                                          {.folder = scratch.folder()});
  ASSERT_EQ(python.status, 0) << python.err;
  scratch.write("m.sorv",
                "big: Map<_, _> = load(\"big.csv\")\npacked: Map<_, _> = load(\"packed.h5\")\n"
                "total = sum(packed[\"x\"])\nmain = 1\n");

  test::Outcome run =
      test::run({"bash", "-c", "ulimit -v 2000000 && exec \"$0\" run m.sorv --print big total",
                 test::build_path("bin/sorvel")},
                {.folder = scratch.folder()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              AllOf(HasSubstr("sorvel: big: cannot elaborate `load(\"big.csv\")`: `load`: big.csv: "
                              "the file is too large for this machine's memory"),
                    HasSubstr("sorvel: total: cannot elaborate `packed[\"x\"]`: `packed` is Map "
                              "(n=1); packed.h5: dataset `/x`: this array is too large")));
}

/// `m.h5`, whose `x` is read and whose `s` and `v` no value can hold.
void write_unreadable_members(const test::Scratch& scratch) {
  test::Outcome python = test::run_python(R"(
import h5py, numpy as np
with h5py.File('m.h5', 'w') as f:
    f['x'] = 1.0
    f['s'] = np.array(['a', 'bb'], dtype=h5py.string_dtype())
    f.create_dataset('v', (2,), dtype=h5py.vlen_dtype(np.float64))
)",
                                          {.folder = scratch.folder()});
  ASSERT_EQ(python.status, 0) << python.err;
}

// Every form but the laid-out one, which shows the reason in the member's place, leaves the
// member out, and tells which and why once, however often the Map is met or sampled.
TEST(Inputs, EveryFormTellsOnceWhichMembersOfAnHdf5MapItLeavesOutAndWhy) {
  test::Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(write_unreadable_members(scratch));
  scratch.write(
      "m.sorv",
      "m: Map<_, _> = load(\"m.h5\")\ntwice = [m, m]\nstate n = 0\nevery none { n <- n + 1 }\n");
  const std::string why =
      "leaves out 2 members that cannot be read — `s`: m.h5: dataset `/s`: a string dataset must "
      "be scalar (no fiber exists for a string array); the dataset is an array of 2 strings; `v`: "
      "m.h5: dataset `/v`: sorvel defines no fiber for a `other(variable-length sequence)` "
      "datatype — the float widths are Real, the integer widths are Int, and a scalar string is a "
      "Str\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--steps", "0", "--print", "m", "--format", "literal"},
       "m = {x: 1.0}\n",
       "sorvel: `m` " + why},
      {{"--steps", "0", "--print", "twice", "--format", "json"},
       "{\"twice\": [{\"x\": 1.0}, {\"x\": 1.0}]}\n",
       "sorvel: `twice` " + why},
      {{"--steps", "0", "--print", "m", "--print", "n", "--format", "tsv"},
       "m\t{x: 1.0}\nn\t0\n",
       "sorvel: `m` " + why},
      {{"--steps", "3", "--watch", "n:1", "rows.tsv", "m", "--print", "n"},
       "n = 3\n",
       "sorvel: the watch `rows.tsv`: `m` " + why},
  };
  for (const Case& one : cases) {
    std::vector<std::string> arguments = {"run", "m.sorv"};
    arguments.insert(arguments.end(), one.arguments.begin(), one.arguments.end());
    test::Outcome run = test::run_sorvel(arguments, {.folder = scratch.folder()});
    EXPECT_EQ(run.status, 0) << one.arguments[2];
    EXPECT_EQ(run.out, one.out) << one.arguments[2];
    EXPECT_EQ(run.err, one.err) << one.arguments[2];
  }
  EXPECT_EQ(scratch.read("rows.tsv"),
            "time\tm\n0\t{x: 1.0}\n1\t{x: 1.0}\n2\t{x: 1.0}\n3\t{x: 1.0}\n");
}

// What asks for every value of the Map, as a join does, is refused with the first member that
// cannot be read, and why; asking for one member reads only that one.
TEST(Inputs, WhatAsksForAnUnreadableMemberOfAnHdf5MapIsRefusedNamingIt) {
  test::Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(write_unreadable_members(scratch));
  const std::string why =
      "`s`: m.h5: dataset `/s`: a string dataset must be scalar (no fiber exists for a string "
      "array); the dataset is an array of 2 strings\n";
  const std::pair<std::string, std::string> cases[] = {
      {"merge(m, { y: 2.0 })", "`merge`: " + why},
      {"merge({ y: 2.0 }, m)", "`merge`: " + why},
      {"m <> { y: 2.0 }", why},
      {"values(m)", "`values`: " + why},
      {"each (k, v) in m { k }", why},
  };
  for (const auto& [asked, refusal] : cases) {
    scratch.write("m.sorv", "m: Map<_, _> = load(\"m.h5\")\nmain = " + asked + "\n");
    test::Outcome run = test::run_sorvel({"run", "m.sorv"}, {.folder = scratch.folder()});
    EXPECT_EQ(run.status, 1) << asked;
    EXPECT_EQ(run.err, base::format("sorvel: main: cannot elaborate `{}`: `m` is Map (n=3); {}",
                                    asked, refusal));
  }
  scratch.write("m.sorv", "m: Map<_, _> = load(\"m.h5\")\nmain = [keys(m), m[\"x\"]]\n");
  test::Outcome one =
      test::run_sorvel({"run", "m.sorv", "--format", "literal"}, {.folder = scratch.folder()});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "[[\"s\", \"v\", \"x\"], 1.0]\n");
}

// A stated kind of a Map's members holds for every member that a file holds, and is told from what
// the file says of each, so that no member is read sooner: a member is held as it is read, whole or
// by rows, and the first that cannot fit refuses the binding, naming the member and its kind.
TEST(Inputs, AStatedKindOfAMapsMembersHoldsForEveryMemberThatTheFileHolds) {
  test::Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(write_unreadable_members(scratch));
  test::Outcome python = test::run_python(R"(
import h5py, numpy as np
with h5py.File('reals.h5', 'w') as f:
    f['i'] = np.arange(3)
    f['r'] = 2.5
    f['x'] = np.arange(4.0)
with h5py.File('grouped.h5', 'w') as f:
    f['x'] = 1.0
    f.create_group('g')['y'] = 1.0
with h5py.File('nested.h5', 'w') as f:
    f.create_group('g')['y'] = np.arange(3)
    f['g/r'] = 2.5
    f.create_group('h')['z'] = np.arange(2.0)
)",
                                          {.folder = scratch.folder()});
  ASSERT_EQ(python.status, 0) << python.err;
  scratch.write("t.csv", "a,b\n1,2\n3,4\n");

  scratch.write("m.sorv",
                "m: Map<Str, Real> = load(\"reals.h5\")\nmain = [m[\"i\"][1..3], m[\"i\"], "
                "m[\"r\"]]\n");
  test::Outcome held =
      test::run_sorvel({"run", "m.sorv", "--format", "json"}, {.folder = scratch.folder()});
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out,
            "[{\"elem\": \"Real\", \"shape\": [2], \"start\": [1], \"data\": [1.0, 2.0]}, "
            "{\"elem\": \"Real\", \"shape\": [3], \"data\": [0.0, 1.0, 2.0]}, 2.5]\n");

  // A group within is held as it is read, and so are its members.
  scratch.write("m.sorv",
                "m: Map<Str, Map<Str, Real>> = load(\"nested.h5\")\nmain = [m[\"g\"][\"y\"][1..3], "
                "m[\"g\"][\"y\"], m[\"g\"][\"r\"]]\n");
  test::Outcome nested =
      test::run_sorvel({"run", "m.sorv", "--format", "json"}, {.folder = scratch.folder()});
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_EQ(nested.out, held.out);
  scratch.write("m.sorv", "m: Map<Str, Map<Str, Int>> = load(\"nested.h5\")\nmain = m[\"h\"]\n");
  test::Outcome inner = test::run_sorvel({"run", "m.sorv"}, {.folder = scratch.folder()});
  EXPECT_EQ(inner.status, 1);
  EXPECT_THAT(
      inner.err,
      HasSubstr("`m`: expected `Map<Str, Map<Str, Int>>`, got a Map whose member `h` is a "
                "Map whose member `z` is a `Real` at rank 1 (leaf 0 of `Int` is Int and the "
                "value's is Real); the fiber is stated at line 1\n"));

  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"Map<Str, Int>", "reals.h5",
       "member `r` is a Real (leaf 0 of `Int` is Int and the value's is Real)"},
      {"Map<Str, Array<Real, 1>>", "reals.h5",
       "member `r` is a Real (`Array<Real, 1>` states rank 1 and the value stands at rank 0)"},
      {"Map<Str, Real>", "grouped.h5",
       "member `g` is a Map (a stated fiber describes what one site holds, and a Map states none)"},
      {"Map<Str, Real>", "m.h5",
       "member `s` cannot be read (dataset `/s`: a string dataset must be scalar (no fiber exists "
       "for a string array); the dataset is an array of 2 strings)"},
      {"Map<Str, Int>", "t.csv",
       "member `a` is a `Real` at rank 1 (leaf 0 of `Int` is Int and the value's is Real)"},
      {"Map<Str, Map<Str, Real>>", "grouped.h5",
       "member `x` is a Real (`Map<Str, Real>` is stated there)"},
      {"Map<Str, List<Real>>", "nested.h5", "member `g` is a Map (`List<Real>` is stated there)"},
  };
  for (const auto& [stated, file, refusal] : refused) {
    scratch.write("m.sorv", base::format("m: {} = load(\"{}\")\nmain = keys(m)\n", stated, file));
    test::Outcome run = test::run_sorvel({"run", "m.sorv"}, {.folder = scratch.folder()});
    EXPECT_EQ(run.status, 1) << stated << " " << file;
    EXPECT_EQ(run.err,
              base::format("sorvel: main: `m`: expected `{}`, got a Map whose {}; the fiber "
                           "is stated at line 1\n",
                           stated, refusal));
  }
}

}  // namespace
}  // namespace sorvel_cli
