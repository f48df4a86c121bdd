#include <thread>

#include "sorvel/value/map.h"
#include "tests/data/folder.h"

namespace sorvel_eval::data {
namespace {

using testing::ElementsAre;
using value::Member;

TEST(Hdf5, ReadsWhatH5pyWrites) {
  Folder folder;
  folder.python(R"(
f = h5py.File('a.h5', 'w')
f['narrow'] = np.array([0.5, 2], '>f4')
f['short'] = np.array([[-2], [3]], '>i2')
f['scalar'] = np.uint8(200)
f['truths'] = [True, False]
f['text'] = 'é'
f['fixed'] = np.bytes_(b'ab\xff')
f['empty'] = np.zeros((0, 3))
f.create_dataset('zipped', data=np.arange(3.0), compression='gzip', shuffle=True)
padded = np.dtype({'names': ['n', 'v', 'on'], 'formats': ['>i4', ('<f4', 2), '?'],
                   'offsets': [13, 1, 0], 'itemsize': 24})
f['records'] = np.array([(-1, (1, 2), True), (7, (3, 4), False)], padded)
f['complex'] = 1 + 2j
f['soft'] = h5py.SoftLink('/scalar')
f['dangling'] = h5py.SoftLink('/nowhere')
h5py.File('b.h5', 'w')['x'] = 1
f['outside'] = h5py.ExternalLink('b.h5', '/x')
f['type'] = np.dtype('f8')
f[b'caf\xe9'] = [1]
f['wide'] = np.array([0, 1, 2**63], 'u8')
f['wide_member'] = np.array([(1,), (2**64 - 1,)], [('n', 'u8')])
f['half'] = np.zeros(2, 'f2')
f['texts'] = np.zeros((2, 3), 'S2')
f['mixed'] = np.zeros((), [('s', 'S2'), ('x', 'f8'), ('m', 'i4', (2, 3))])
f['one_two'] = np.array([1], h5py.enum_dtype({'A': 1, 'B': 2}))
f['null'] = h5py.Empty('f8')
f.create_dataset('vast', (2**31, 2**31), 'f8', chunks=(4, 4))
)");
  Value file = folder.load("a.h5").value();
  for (const auto& [name, expected] : Cases{
           {"narrow", "Array<Real, 1> (2) f32: 0.5 2.0"},
           {"short", "Array<Int, 2> (2x1) : -2 3"},
           {"scalar", "200"},
           {"truths", "Array<Bool, 1> (2) : true false"},
           {"text", "\"é\""},
           {"fixed", "\"ab�\""},
           {"empty", "(0x3)"},
           {"zipped", ": 0.0 1.0 2.0"},
           {"records",
            "Array<(n: Int, v: Vector<Real, 2>, on: Bool), 1> (2) : -1 7 f32: 1.0 3.0 "
            "f32: 2.0 4.0 : true false"},
           {"complex", "(r: Real, i: Real) : 1.0 : 2.0"},
           {"soft", "200"},
           {"caf�", ": 1"},
           {"wide",
            "dataset `/wide`: an Int carries whole numbers through 9223372036854775807; "
            "element 2 of this unsigned dataset holds 9223372036854775808"},
           {"wide_member", "element 1 of this unsigned dataset holds 18446744073709551615"},
           {"half", "no fiber for a `other("},
           {"texts", "an array of 6 strings"},
           {"mixed", "`compound{s: string, x: f64, m: array<i32, 2x3>}`"},
           {"one_two", "`enum[A, B]`"},
           {"null", "the shape requires 1 element(s); the dataset has 0"},
           {"vast", "dataset `/vast`: this array"},
       }) {
    EXPECT_THAT(shown(file.entry(name)), HasSubstr(expected));
  }
  for (auto name : {"dangling", "outside", "type"}) EXPECT_FALSE(file.as_map().position(name));
}

TEST(Hdf5, FieldsAndGroupsWaitUntilTheyAreUsed) {
  Folder folder;
  folder.python(R"(
f = h5py.File('a.h5', 'w', track_order=True)
f['b'] = np.arange(3000.0).reshape(1000, 3)
f['a'] = 1
f['B/z'] = np.array([(1, 2.0), (3, 4.0)], 'i1,f8')
f['B/up'] = f
)");
  Value file = folder.load("a.h5").value();
  const value::MapVal& map = file.as_map();
  EXPECT_THAT(map.keys(), ElementsAre("B", "a", "b"));
  EXPECT_THAT(file.debug(), HasSubstr(", at: , depth: 0, subgroups: [B] }"));
  EXPECT_THAT(std::get<Member::Group>(map.member(0).what).names, ElementsAre("up", "z"));
  EXPECT_EQ(*map.held_at(1), Value::integer(1));

  EXPECT_THAT(shown(*map.rows("b", 10, 5)), HasSubstr("([10..15, 0..3]) : 30.0 31.0 32.0 33.0 "));
  EXPECT_THAT(shown(*map.rows("b", 7, 0)), HasSubstr("([7..7, 0..3])"));
  EXPECT_THAT(shown(*map.rows("b", 999, 2)), HasSubstr("dataset `/b`: "));
  EXPECT_EQ(map.held_at(2), nullptr);
  EXPECT_THAT(shown(*file.entry("B")->as_map().rows("z", 1, 1)), HasSubstr(" : 3 : 4.0"));

  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int row = 0; row < 50; ++row) {
        EXPECT_EQ(map.rows("b", row, 1)->value().as_array().sample_at(0), 3 * row);
      }
    });
  }

  Result<Value> group = file;
  int depth = 0;
  while ((group = group->entry(depth % 2 ? "up" : "B"))) ++depth;
  EXPECT_EQ(depth, 64);
  EXPECT_THAT(group.error(), HasSubstr("must be at most 64 groups deep; group `/B/up/B/"));
}

TEST(Hdf5, AFileRewrittenInPlaceIsReadAnew) {
  Folder folder;
  folder.python("h5py.File('a.h5', 'w').update(x=[1], y=[2])");
  Value before = folder.load("a.h5").value();
  EXPECT_THAT(shown(before.entry("x")), HasSubstr(": 1"));

  folder.python("h5py.File('a.h5', 'w').update(x=[3, 4, 5], y=[6])");
  Value after = folder.load("a.h5").value();
  EXPECT_THAT(shown(after.entry("x")), HasSubstr(": 3 4 5"));
  EXPECT_EQ(shown(before.entry("y")),
            folder.path("a.h5") + ": dataset `/y`: the file changed after it was opened");
  EXPECT_NE(before.debug(), after.debug());

  folder.write("cut.h5", folder.read("a.h5").substr(0, 1000));
  EXPECT_THAT(shown(folder.load("cut.h5")), HasSubstr("cut.h5: cannot read the HDF5 file: "));
}

}  // namespace
}  // namespace sorvel_eval::data
