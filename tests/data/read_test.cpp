#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "sorvel-eval/data/hdf5_fiber.h"
#include "sorvel-eval/data/npy.h"
#include "sorvel-eval/data/text.h"
#include "sorvel/value/map.h"
#include "tests/data/folder.h"
#include "tests/support/document.h"

namespace sorvel_eval::data {
namespace {

std::string npy_file(std::string_view header, std::string_view data = "") {
  return base::format("{}\1{}{}{}{}{}", npy::magic, '\0', char(header.size()), '\0', header, data);
}

TEST(Npy, ReadsWhatNumPyWrites) {
  Folder folder;
  folder.python(R"(
def save(name, array, version=(1, 0)):
    with open(name, 'wb') as f: np.lib.format.write_array(f, np.asanyarray(array), version)
for kind in 'i1 i2 i4 i8 f4 f8'.split(): save(kind, np.array([-2, 3], kind))
for kind in 'u1 u2 u4'.split(): save(kind, np.array([-1, 3]).astype(kind))
save('b1', [True, False])
save('v2', np.arange(6.0).reshape(2, 3), (2, 0))
save('v3', 7, (3, 0))
save('empty', np.zeros((0, 3)))
save('long', np.arange(100000, dtype='i4'))
save('u8', np.array([1, 2**63], 'u8'))
save('big', np.zeros(1, '>f8'))
save('complex', [1j])
save('fortran', np.zeros((2, 2), order='F'))
)");
  for (const auto& [name, expected] : Cases{
           {"i1", "Array<Int, 1> (2) : -2 3"},
           {"i2", ": -2 3"},
           {"i4", ": -2 3"},
           {"i8", ": -2 3"},
           {"u1", ": 255 3"},
           {"u2", ": 65535 3"},
           {"u4", ": 4294967295 3"},
           {"f4", " f32: -2.0 3.0"},
           {"f8", " : -2.0 3.0"},
           {"b1", ": true false"},
           {"v2", "Array<Real, 2> (2x3) : 0.0 1.0 2.0 3.0 4.0 5.0"},
           {"empty", "(0x3)"},
           {"long", " 16383 16384 16385 "},
           {"u8",
            "/u8: an Int carries whole numbers through 9223372036854775807; element 1 of "
            "this unsigned array holds 9223372036854775808"},
           {"big", "`>f8` is big-endian"},
           {"complex", "the file's dtype is `<c16`"},
           {"fortran", "must be C-ordered"},
           {"missing", "/missing: No such file or directory"},
       }) {
    EXPECT_THAT(shown(folder.load(name)), HasSubstr(expected));
  }
  EXPECT_EQ(folder.load("v3"), Value::integer(7));
}

TEST(Npy, RefusesADamagedHeader) {
  auto with_shape = [](std::string_view shape) {
    return npy_file(base::format("{{'descr': 'f8', 'fortran_order': False, 'shape': {}}}", shape),
                    "1234567");
  };
  for (const auto& [bytes, why] : Cases{
           {"\x93NUMPY\1", "shorter than its own header"},
           {"\x93NUMPY\4...", "the file is version 4"},
           {"\x93NUMPY\2.....", "runs past the end"},
           {npy_file("\xff"), "not UTF-8"},
           {npy_file("{}"), "has no `descr`"},
           {npy_file("'descr' 1"), "`descr` has no value"},
           {npy_file("'descr': '<'"), "names no kind"},
           {with_shape("3"), "not a tuple"},
           {with_shape("(2, -1)"), "the shape has `-1`"},
           {with_shape("(1,)"), "requires 8 byte(s) of data; the file has 7"},
           {with_shape("(4294967296, 4294967296)"), "this array"},
           {with_shape("(0, 9223372036854775808)"), "must fit an Int"},
       }) {
    EXPECT_THAT(refusal(npy::read_npy(bytes)), HasSubstr(why));
  }
}

TEST(TextTable, FindsItsHeaderAndNamesFaultyLines) {
  auto table = [](std::string_view text) -> std::string {
    Result<Value> read = text::read_table(text);
    if (!read) return read.error();
    std::string columns;
    for (const auto& [name, column] : read->as_map().iter()) {
      std::string numbers = shown(column);
      columns += name + numbers.substr(numbers.find(':')) + ";";
    }
    return columns;
  };
  for (const auto& [text, expected] : Cases{
           {"a long title\nt x\n\n0 1 # first\n# aside\n1 nan", "t: 0.0 1.0;x: 1.0 NaN;"},
           {"\xEF\xBB\xBF# t, x\r\n+1, .5\r\n", "t: 1.0;x: 0.5;"},
           {"t x", "t:;x:;"},
           {"1 2",
            "a table must name its columns on a line above the first row of numbers; the "
            "first line is already data"},
           {" \n#", "a table must name its columns on its first line; the file has no lines"},
           {"a,,b", "line 1: column 2 has no name"},
           {"a b a", "line 1: a table's column names must be distinct; `a` appears twice"},
           {"a,b\n1 2",
            "line 2: a row must give one field per column; the header names 2 and this "
            "row gives 1"},
           {"t,x\n0,n/a\n1,2", "line 2: column `x` has `n/a`, which is not a number"},
           {"name 300\n1 2", "name: 1.0;300: 2.0;"},
       }) {
    EXPECT_EQ(table(text), expected);
  }
}

TEST(Load, GoesByTheFirstBytesAndNotByTheName) {
  Folder folder;
  folder.write("table.npy", "x\n1\n2\n");
  folder.write("latin", "caf\xe9");
  folder.python("h5py.File('blocked', 'w', userblock_size=512)['n'] = 4\nnp.save('grid', [[0.5]])");
  test::Document document(R"(
table: Map<_, _> = load("table.npy")
file: Map<_, _> = load("blocked")
grid: Array<Real, 2> = load("grid.npy")
latin: Map<_, _> = load("latin")
main = [table["x"][1], file["n"], grid[0, 0]]
)",
                          folder.path("main.sorv"));
  EXPECT_EQ(document.show("main"), "[2.0, 4, 0.5]");
  EXPECT_THAT(document.show("latin"),
              HasSubstr("`load`: " + folder.path("latin") + ": a data file must be UTF-8 text"));
}

// Each is refused from its type or its first bytes, at once and without a word of what it holds.
TEST(Load, RefusesWhatIsNoDataFileBeforeReadingIt) {
  Folder folder;
  ASSERT_EQ(mkfifo(folder.path("fifo.npy").c_str(), 0600), 0);
  for (std::string name : {"sparse.csv", "sparse.npy", "sparse.h5"}) {
    folder.write(name, "");
    std::filesystem::resize_file(folder.path(name), std::uintmax_t{6} << 30);
  }
  folder.write("shadow", "root:$6$secret:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n");
  folder.write("prose", "# Notes\nThe secret is 12.\n");
  constexpr std::string_view none_of_the_three =
      ": a data file must be UTF-8 text, a .npy array or an HDF5 file; the file is none of the "
      "three";
  for (const auto& [path, expected] : Cases{
           {folder.path("fifo.npy"), "`" + folder.path("fifo.npy") + "` is not a regular file"},
           {"/dev/zero", "`/dev/zero` is not a regular file"},
           {folder.path("sparse.csv"), folder.path("sparse.csv") + std::string(none_of_the_three)},
           {folder.path("sparse.npy"), folder.path("sparse.npy") + std::string(none_of_the_three)},
           {folder.path("sparse.h5"), folder.path("sparse.h5") + std::string(none_of_the_three)},
           {folder.path("shadow"),
            "`" + folder.path("shadow") + "` is not a table: its first line has no tab or comma"},
           {folder.path("prose"),
            "`" + folder.path("prose") + "` is not a table: its first line has no tab or comma"},
       }) {
    EXPECT_EQ(shown(data::read(path)), expected);
  }
}

TEST(SitePlanes, FailAtTheFirstElementThatIsCutShort) {
  auto type = hdf5::Datatype::compound();
  type.add_member("a", hdf5::Datatype::integer(2, true));
  type.add_member("b", hdf5::Datatype::floating(4));
  type.size = 8;
  for (std::size_t size = 0; size < 30; ++size) {
    auto planes = hdf5::site_planes(type, std::vector<std::byte>(size), 3);
    EXPECT_EQ(planes ? 3 : planes.error(), std::min<std::size_t>((size + 2) / 8, 3));
  }
}

TEST(Readers, AnswerEveryGarbledBuffer) {
  std::string array =
      npy_file("{'descr': '<i2', 'fortran_order': False, 'shape': (2, 3), }", "0123456789ab");
  std::string table = "# t, x\n0, 1e3\n1, -inf # last\n";
  constexpr std::string_view likely = "',():#\n 019eu\xff";
  std::mt19937 random(1);
  auto garbled = [&](std::string bytes) {
    for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = likely[random() % likely.size()];
    return bytes.substr(0, random() % (2 * bytes.size()));
  };
  for (int round = 0; round < 3000; ++round) {
    EXPECT_NE(shown(npy::read_npy(garbled(array))), "");
    EXPECT_NE(shown(text::read_table(garbled(table))), "");
  }
}

}  // namespace
}  // namespace sorvel_eval::data
