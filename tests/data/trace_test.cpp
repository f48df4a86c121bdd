#include "sorvel-eval/data/trace.h"

#include <sys/resource.h>

#include <csignal>
#include <utility>

#include "base/text.h"
#include "sorvel-eval/data/sha256.h"
#include "tests/data/folder.h"

namespace sorvel_eval::data::trace {
namespace {

using Names = std::vector<std::string>;

Value field(Shape shape, const Elem& fiber, PlaneKind reals, double fill) {
  Planes planes;
  for (Leaf leaf : fiber.leaves()) {
    PlaneKind kind = leaf == Leaf::Real ? reals : value::plane_kind(leaf);
    planes.push_back(Plane::filled(kind, value::site_count(shape), Sample::real(fill++)));
  }
  return Value::array(ArrayData::from_planes(shape, fiber, planes));
}

TEST(SeriesFile, ListsItsMembersInOrderAndH5pyReadsThem) {
  Folder folder;
  Elem body = Elem::product("", "", {{"m", Elem::real()}, {"on", Elem::boolean()}});
  std::vector<Row> grids;
  for (int i = 0; i < 10; ++i) grids.push_back({0.5 * i, {field({4, 5}, {}, PlaneKind::F32, i)}});
  std::vector<Row> others;
  for (PlaneKind reals : {PlaneKind::F32, PlaneKind::F64}) {
    others.push_back(
        {1,
         {Value::boolean(others.empty()), field({1}, body, reals, 2),
          field({}, Elem::vec_of({}, 2), reals, 5), Value::array(ArrayData::rank0_rat(1, 3))}});
  }
  Names grid_names{"grid"};
  Names other_names{"ok", "body", "v", "q"};
  Series series[] = {
      {"/b//c/", other_names, others}, {"", grid_names, grids}, {"a", grid_names, {}}};
  provenance::Provenance about{.document = "é.sorv", .watches = {{"x.h5", "t", "0.5", "u", 3, 2}}};
  ASSERT_EQ(write_hdf5_series(folder.path("new/x.h5"), about, series), Result<>());

  auto dump = test::run({"h5dump", "--sort_by=creation_order", "-H", folder.path("new/x.h5")});
  EXPECT_THAT(
      base::join(base::words(dump.out), " "),
      testing::ContainsRegex("\"/\" . GROUP \"sorvel\".*DATASET \"time\".*DATASET \"grid\" . "
                             "DATATYPE H5T_IEEE_F32LE DATASPACE SIMPLE . . 10, 4, 5 "));
  EXPECT_EQ(folder.python(R"(
f = h5py.File('new/x.h5')
about, c = f['sorvel'], f['b/c']
print(*about, about['document'].asstr()[()], *about['watches/0'], about['watches/0/count'][()])
print(f['time'][3], f['grid'][7, 3, 4], list(f['a']), c['ok'][:], c['ok'].dtype)
print(c['body'][:].tolist(), c['body'].dtype.itemsize, c['v'].dtype, c['v'][1], c['q']['den'])
)"),
            "document hash plan set version time watches é.sorv destination clock names cadence "
            "count rows 3\n1.5 7.0 [] [1 0] uint8\n"
            "[[(2.0, 1)], [(2.0, 1)]] 9 ('<f8', (2,)) [5. 6.] [3 3]\n");
}

TEST(SeriesFile, ABadRowIsRefusedAsItIsTakenAndWhenItIsWritten) {
  struct Case {
    Value first;
    std::optional<Value> second;
    std::string_view why;
  };
  Folder folder;
  Names names{"x"};
  Value pair = Value::series({1, 2});
  for (const auto& [first, second, why] : {
           Case{pair, std::nullopt, "`x`: a series must hold a value in every row; row 1 failed"},
           Case{Value::integer(1), Value::real(1), "row 0 is Int and row 1 is Real"},
           Case{pair, Value::real(1), "row 0 is a field and row 1 is Real"},
           Case{pair, Value::series({1}), "row 0 is Real over 2 and row 1 is Real over 1"},
           Case{Value::str("s"), Value::str("s"), "scalar leaves; `x` is Str"},
           Case{Value::complex(0, 1), Value::complex(0, 1), "`x` is a field of Complex"},
       }) {
    Row rows[] = {{0, {first}}, {1, {second}}};
    Result<> taken = check_row({"", names, {}}, rows[0]);
    if (taken) taken = check_row({"", names, {rows, 1}}, rows[1]);
    EXPECT_THAT(refusal(taken), HasSubstr(why));
    Series series{"", names, rows};
    EXPECT_EQ(write_hdf5_series(folder.path("x.h5"), {}, {&series, 1}), taken);
  }
  EXPECT_FALSE(folder.load("x.h5"));
}

TEST(SeriesFile, NamesAreCheckedBeforeThereIsARow) {
  auto check = [](Names names, std::string_view other_path) {
    Series series[] = {{"", names, {}}, {other_path, {}, {}}};
    return refusal(check_series_names(series));
  };
  EXPECT_EQ(check({"x", "x.y"}, "g/sorvel"), "(not refused)");
  EXPECT_THAT(check({"time"}, "g"), HasSubstr("keeps its row times under `time`"));
  EXPECT_THAT(check({"x"}, "x"), HasSubstr("`x` would be written twice"));
  EXPECT_THAT(check({"x"}, "//"), HasSubstr("`time` would be written twice"));
  EXPECT_THAT(check({"a/b"}, "g"), HasSubstr("cannot be named `a/b`"));
  EXPECT_THAT(refusal(check_product_names(Names{"sorvel"})), HasSubstr("written twice"));
}

TEST(ProductFile, HoldsOneTick) {
  Folder folder;
  auto write = [&](std::optional<Value> value) {
    std::optional<Value> values[] = {Value::integer(7), std::move(value)};
    return write_hdf5_product(folder.path("p.h5"), {.tick = {{3, 1.5}}}, Names{"n", "s", "spare"},
                              values);
  };
  ASSERT_EQ(write(Value::str("word")), Result<>());
  EXPECT_THAT(refusal(write(std::nullopt)), HasSubstr("every name it states; `s` failed"));
  EXPECT_THAT(refusal(write(Value::list({}))), HasSubstr(", and a string; `s` is List"));
  EXPECT_THAT(refusal(write(Value::str({'\0'}))), HasSubstr("NUL character; `s` holds one"));
  EXPECT_EQ(
      folder.python("f = h5py.File('p.h5')\n"
                    "print(len(f), *(f[k][()] for k in 'n s sorvel/tick sorvel/at'.split()))"),
      "3 7 b'word' 3 1.5\n");
}

TEST(WriteFile, AFailureLeavesTheOldFileAndNoOther) {
  Folder folder;
  auto write = [&](std::string_view name) {
    return refusal(write_hdf5_series(folder.path(name), {}, {}));
  };
  folder.write("d/old.h5", "old");
  EXPECT_THAT(write("d/old.h5/x.h5"), testing::StartsWith("could not create "));
  EXPECT_THAT(write("d"), testing::StartsWith("could not place "));
  {
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit full_disk{100, limit.rlim_max};
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &full_disk);
    std::string outcome = write("d/old.h5");
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler);
    EXPECT_THAT(outcome, testing::StartsWith("writing "));
  }
  EXPECT_EQ(folder.read("d/old.h5"), "old");
  EXPECT_EQ(test::run({"find", ".", "-type", "f"}, {.folder = folder.folder()}).out,
            "./d/old.h5\n");
}

TEST(RunHash, IsTheSha256OfTheTextAndEachInput) {
  Folder folder;
  std::string digests;
  for (std::size_t size : {0, 55, 56, 64, 1000}) {
    digests += provenance::hash(std::string(size, '\xe9'), {}) + "\n";
  }
  Names inputs{folder.write("lib", "D"), "missing\xff"};
  digests += provenance::hash("T", inputs) + "\n";
  EXPECT_EQ(digests, folder.python("lib = b'" + inputs[0] + R"('
import hashlib
texts = [b'\xe9' * n for n in (0, 55, 56, 64, 1000)] + [b'T' + lib + '\0Dmissing\ufffd\0'.encode()]
for text in texts: print(hashlib.sha256(text).hexdigest())
)"));
}

TEST(RunHash, AMessageGivenInPiecesHasTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += char(i * 7);
  for (std::size_t piece : {1, 3, 55, 63, 64, 65, 200}) {
    Sha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      hash.add(std::string_view(message).substr(at, piece));
    }
    EXPECT_EQ(std::move(hash).digest(), sha256(message)) << piece;
  }
}

}  // namespace
}  // namespace sorvel_eval::data::trace
