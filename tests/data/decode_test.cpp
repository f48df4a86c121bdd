#include "sorvel-eval/data/decode.h"

#include "tests/data/folder.h"

namespace sorvel_eval::data {
namespace {

using Kind = ElementForm::Kind;

struct Target {
  Leaf leaf;
  num::Width width;
  PlaneKind kind;
};

constexpr Target targets[] = {{Leaf::Real, num::Width::F64, PlaneKind::F64},
                              {Leaf::Real, num::Width::F32, PlaneKind::F32},
                              {Leaf::Int, num::Width::F32, PlaneKind::I64},
                              {Leaf::Bool, num::Width::F32, PlaneKind::Bool}};

/// The samples of each kind of plane, exactly and one line apiece, after decoding every stored
/// element into it.
std::string decoded(ElementForm form, std::string_view stored) {
  std::string lines;
  for (const Target& target : targets) {
    // The compute width must not leak into a plane that a file fills.
    num::Scope narrow(num::Width::F32);
    Plane plane = plane_of(target.leaf, target.width, stored.size() / form.width);
    EXPECT_EQ(plane.kind(), target.kind);
    const auto* bytes = reinterpret_cast<const std::byte*>(stored.data());
    for (std::size_t at = 0; at < stored.size(); at += form.width) {
      EXPECT_TRUE(decode(form, bytes + at, stored.size() - at, plane));
    }
    plane.visit([&]<class T>(std::span<const T> samples) {
      for (T sample : samples) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
          lines += sample ? "true " : "false ";
        } else {
          lines +=
              base::format("{} ", std::conditional_t<std::is_same_v<T, float>, double, T>(sample));
        }
      }
    });
    lines.back() = '\n';
  }
  return lines;
}

TEST(Decode, ConvertsEachStoredElementToTheKindOfItsPlane) {
  Folder folder;
  folder.python(R"(
def store(name, kind, values): open(name, 'wb').write(np.array(values, kind).tobytes())
store('f8', '<f8', [2.7, -2.7, 1e300, -1e300, float('nan'), -0.0, 0.1])
store('f4', '>f4', [0.1, -2.5, float('inf'), float('nan'), 0.0])
store('i2', '>i2', [-2, 0, 300])
open('i3', 'wb').write(b''.join(np.array([n], '>i4').tobytes()[1:] for n in [-2, 70000]))
store('i8', '<i8', [2**53 + 1, -2**63, 16777217])
store('u8', '<u8', [2**64 - 1, 2**63, 0])
store('u1', 'u1', [255, 0])
store('b1', '?', [True, False])
)");
  struct Case {
    std::string file;
    ElementForm form;
    std::string planes;  ///< Those of an F64, an F32, an I64 and a Bool plane.
  };
  for (const auto& [file, form, planes] : std::initializer_list<Case>{
           {"f8",
            {Kind::Float, 8},
            "2.7 -2.7 1e+300 -1e+300 nan -0 0.1\n"
            "2.700000047683716 -2.700000047683716 inf -inf nan -0 0.10000000149011612\n"
            "2 -2 9223372036854775807 -9223372036854775808 0 0 0\n"
            "true true true true true false true\n"},
           {"f4",
            {Kind::Float, 4, true},
            "0.10000000149011612 -2.5 inf nan 0\n"
            "0.10000000149011612 -2.5 inf nan 0\n"
            "0 -2 9223372036854775807 0 0\n"
            "true true true true false\n"},
           {"i2", {Kind::Signed, 2, true}, "-2 0 300\n-2 0 300\n-2 0 300\ntrue false true\n"},
           {"i3", {Kind::Signed, 3, true}, "-2 70000\n-2 70000\n-2 70000\ntrue true\n"},
           {"i8",
            {Kind::Signed, 8},
            "9007199254740992 -9.223372036854776e+18 16777217\n"
            "9007199254740992 -9.223372036854776e+18 16777216\n"
            "9007199254740993 -9223372036854775808 16777217\n"
            "true true true\n"},
           {"u8",
            {Kind::Unsigned, 8},
            "1.8446744073709552e+19 9.223372036854776e+18 0\n"
            "1.8446744073709552e+19 9.223372036854776e+18 0\n"
            "-1 -9223372036854775808 0\n"
            "true true false\n"},
           {"u1", {Kind::Unsigned, 1}, "255 0\n255 0\n255 0\ntrue false\n"},
           {"b1", {Kind::Bool, 1}, "1 0\n1 0\n1 0\ntrue false\n"},
       }) {
    EXPECT_EQ(decoded(form, folder.read(file)), planes) << file;
  }
}

TEST(Decode, AnElementCutShortLeavesThePlaneAsItWas) {
  const std::byte bytes[8] = {std::byte{1}, std::byte{2}, std::byte{3}};
  Plane plane = plane_of(Leaf::Int, num::Width::F64, 2);
  ASSERT_TRUE(decode({Kind::Unsigned, 1}, bytes, 1, plane));
  for (ElementForm form : {ElementForm{Kind::Float, 4}, ElementForm{Kind::Signed, 8}}) {
    EXPECT_FALSE(decode(form, bytes, form.width - 1, plane));
  }
  EXPECT_EQ(plane, Plane::single<std::int64_t>(1));
}

TEST(Scalar, IsThePlainValueOfTheFirstSample) {
  EXPECT_EQ(scalar(Plane::single(0.1f)), Value::real(0.10000000149011612));
  EXPECT_EQ(scalar(Plane::single(-0.5)), Value::real(-0.5));
  EXPECT_EQ(scalar(Plane::single<std::int64_t>(-3)), Value::integer(-3));
  EXPECT_EQ(scalar(Plane::single<std::uint8_t>(1)), Value::boolean(true));
}

}  // namespace
}  // namespace sorvel_eval::data
