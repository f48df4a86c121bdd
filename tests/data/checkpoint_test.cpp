#include "sorvel-eval/data/checkpoint.h"
#include "sorvel-eval/data/checkpoint_read.h"

#include <cmath>

#include "tests/data/folder.h"
#include "tests/support/document.h"

namespace sorvel_eval::data::checkpoint {
namespace {

Result<Value> read_literal(std::string_view text) {
  return test::Document(base::format("main = {}", text)).value("main");
}

struct Checkpoint : testing::Test, Folder {
  Result<> save(std::vector<Member> members) {
    return write_hdf5_checkpoint(path("c.h5"), about, {members, series, 1});
  }

  Result<Stored> restore(std::string_view name = "c.h5") {
    return read_hdf5_checkpoint(path(name), read_literal, [](std::string_view port) {
      return PortKind{port == "word", port == "z" ? std::optional(Elem::complex()) : std::nullopt};
    });
  }

  Value value(std::string_view source) {
    test::Document document(
        base::format("fiber Body = (mass: Real, vel: Vector<Real, 2>)\n"
                     "fiber Patch = (Disc: Real | Part: Rational)\n"
                     "fiber Instant = affine Real\nmain = {}",
                     source));
    return document.value("main");
  }

  provenance::Provenance about{.document = "a.sorv",
                               .watches = {{"x.h5", "t", "0.5", "u ok", 2, 2}},
                               .stop = "steps",
                               .time = 2.5};
  std::vector<trace::Series> series;
};

TEST_F(Checkpoint, EveryPortComesBackExactly) {
  std::vector<Member> members;
  auto add = [&](Value held, bool stated = false) {
    members.push_back({base::format("p{}", members.size()), std::move(held), stated});
  };
  for (std::string_view source : {"true",
                                  "1 / 3",
                                  "9007199254740993",
                                  "-0.0",
                                  "none",
                                  "\"none\"",
                                  "1..=4",
                                  "[]",
                                  "[true, false]",
                                  "[1, 2.5]",
                                  "[[1], \"a\"]",
                                  "[1, none]",
                                  "{ b: 1, a: { z: [0.5] } }",
                                  "(for (i, j) in [3, 2] { 1.0 * i - j })[1..3, ..]",
                                  "for i in 2..2 { 1.0 }",
                                  "for i in 0..2 { i > 0 }",
                                  "(x: 1.0, on: true)",
                                  "Body(2.0, vec(1.0, 0.1))",
                                  "[Patch(Disc: 1.0), Patch(Part: 2 / 3), none]",
                                  "Instant(3.0)",
                                  "complex(1.0, 2.0)",
                                  "for i in 0..2 { complex(0.1, 1.0 * i) }"}) {
    add(value(source));
  }
  add(value("for i in 0..2 { complex(1.0, 1.0 * i) }"), true);
  add(value("for i in 0..2 { (i, 1) }"), true);
  add(Value::array(ArrayData::rank0(value::camera_fiber(), {1, 2, 3, 0.6, 0, 0.8, 0, 1.0 / 3})));
  add(Value::array(ArrayData::rank0(Elem::so2(), {std::cos(0.123456789), std::sin(0.123456789)})));
  Elem pair = Elem::product("", "", {{"a", Elem::real()}, {"b", Elem::real()}});
  add(Value::array(ArrayData::from_planes({}, pair, {Plane::single(0.1f), Plane::single(0.1)})));

  ASSERT_EQ(check_contents({members}), Result<>());
  ASSERT_EQ(save(members), Result<>());
  Result<Stored> stored = restore();
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->members.size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(stored->members[i].name, members[i].name);
    EXPECT_EQ(stored->members[i].value.debug(), members[i].value.debug());
    about.ports.push_back(members[i].name);
  }
  EXPECT_EQ(stored->provenance, about);
  EXPECT_EQ(stored->last_fired, 1);
  EXPECT_EQ(python("f = h5py.File('c.h5')\nprint(*f['sorvel'])\n"
                   "print(f['p8'][:], *f['p9'], *f['p12'], f['p13.origin'][:], f['p6'][()])"),
            "document hash plan set version time stop ports kinds watches\n"
            "[1 0] 0 1 b a [1 0] b'1..=4'\n");
}

TEST_F(Checkpoint, SeriesKeepTheirRows) {
  std::vector<std::string> names{"u", "ok", "q"};
  std::vector<trace::Row> rows{{0, {Value::series({1, 2}), value("true"), value("1 / 2")}},
                               {0.5, {Value::series({3, 4}), value("false"), value("-2 / 3")}}};
  series = {{"1/g", names, rows}, {"0", names, {}}};
  ASSERT_EQ(save({}), Result<>());
  Stored stored = restore().value();
  EXPECT_EQ(stored.series_at("/1//g")->names, names);
  EXPECT_EQ(stored.series_at("1/g")->rows, rows);
  EXPECT_TRUE(stored.series_at("0")->rows.empty());
  EXPECT_EQ(stored.series_at("1"), nullptr);
}

TEST_F(Checkpoint, RefusesWhatItCannotHold) {
  Value deep = Value::none();
  for (int i = 0; i < 65; ++i) deep = Value::list({deep});
  auto check = [](std::vector<Member> members) { return refusal(check_contents({members})); };
  EXPECT_THAT(check({{"z", value("for (i, j) in [2, 2] { complex(1.0, 0.0) }")}}),
              HasSubstr("the port `z` holds Array<Complex, 2> (2x2), which has neither"));
  EXPECT_THAT(check({{"sorvel", value("1")}}), HasSubstr("`sorvel` would be written twice"));
  EXPECT_THAT(check({{"m", value("{ (\".\"): 1 }")}}), HasSubstr("cannot be named `.`"));
  EXPECT_THAT(check({{"m", value("{ u: for i in 1..2 { i }, (\"u.origin\"): 1 }")}}),
              HasSubstr("`u.origin` would be written twice"));
  EXPECT_THAT(check({{"d", deep}}), HasSubstr("cannot hold the port `d`"));
}

TEST_F(Checkpoint, AFileThatWasTamperedWithIsRefusedByName) {
  ASSERT_EQ(
      save({{"q", value("1 / 2")}, {"s", value("(for i in 0..2 { Patch(Disc: 1.0) })[1..2]")}}),
      Result<>());
  Cases cases = {
      {"f['q'][()] = (2, 4)", "the port `q`: a Rational must be reduced"},
      {"put('s', np.array([(2, 0, 0, 0)], 'i8,f8,i8,i8'))", "the tag 2 names no variant"},
      {"put('q', 0.5)", "holds Real where it should hold Rational"},
      {"put('s.origin', [1, 1])", "a start for each axis"},
      {"del f['q']", "the port `q`: "},
      {"put('sorvel/kinds', '{\"ports\": [1]}')", "`kinds` is damaged"},
      {"put('sorvel/kinds', '[' * 100000)", "`kinds` is damaged"},
      {"put('sorvel/watches/0/rows', -1)", "`rows` holds -1"},
      {"del f['sorvel']", "no checkpoint"},
  };
  std::string script = "import shutil\ndef put(name, value):\n  del f[name]\n  f[name] = value\n";
  for (int i = 0; const auto& [edit, why] : cases) {
    base::append(script, "with h5py.File(shutil.copy('c.h5', '{}.h5'), 'r+') as f: {}\n", i++,
                 edit);
  }
  python(script);
  for (int i = 0; const auto& [edit, why] : cases) {
    std::string name = base::format("{}.h5", i++);
    EXPECT_THAT(refusal(restore(name)), AllOf(testing::StartsWith(path(name)), HasSubstr(why)));
  }
}

TEST_F(Checkpoint, WithoutKindsTheDocumentDecides) {
  std::vector<std::string> names{"n"};
  std::vector<trace::Row> rows{{0.5, {value("3")}}};
  series = {{"a/b", names, rows}};
  std::vector<Member> members{{"word", value("\"none\"")},
                              {"gap", Value::none()},
                              {"z", value("for i in 4..6 { complex(1.0, 2.0) }"), true},
                              {"m", value("{ a: \"s\", b: 1.5 }")}};
  ASSERT_EQ(save(members), Result<>());
  python("del h5py.File('c.h5', 'r+')['sorvel/kinds']");
  Stored stored = restore().value();
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(stored.members.at(i).value.debug(), members[i].value.debug());
  }
  EXPECT_EQ(stored.series_at("a/b")->rows, rows);
}

}  // namespace
}  // namespace sorvel_eval::data::checkpoint
