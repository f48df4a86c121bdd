#include "sorvel-cli/render/render.h"
#include "sorvel-cli/render/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sorvel/value/map.h"

namespace sorvel_cli::render {
namespace {

using namespace sorvel::value;

TEST(Render, Json) {
  const std::pair<Value, std::string_view> cases[] = {
      {Value::list({Value::real(1), Value::real(1e16), Value::real(1e-5), Value::real(-0.0),
                    Value::real(NAN), Value::none()}),
       "[1.0, 1e16, 1e-5, -0.0, null, null]"},
      {Value::map(MapVal::held({{"a\"\x1b", Value::range(0, 3)}})),
       R"({"a\"\u001b": {"start": 0, "end": 3, "inclusive": false}})"},
      {Value::array(ArrayData::ints({9007199254740993})),
       R"({"elem": "Int", "shape": [1], "data": [9007199254740993]})"},
      {Value::array(ArrayData::create({2}, Elem::complex(), {1, 2, 3, 4}, {5})),
       R"({"elem": "Complex", "shape": [2], "start": [5], "data": [1.0, 2.0, 3.0, 4.0]})"},
      {Value::array(ArrayData::create({}, camera_fiber(), {1, 2, 3, 1, 0, 0, 0, 4})),
       R"({"focus": [1.0, 2.0, 3.0], "pose": [1.0, 0.0, 0.0, 0.0], "distance": 4.0})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json(value), text);
}

TEST(Render, ARowInEachForm) {
  const Cell row[] = {{"s", Value::str("a\tb")}, {"gap", Value::none()}, {"bad", Cell::Error{}}};
  const std::pair<Format, std::string_view> cases[] = {
      {Format::Pretty, R"(s "a\tb"  gap none  bad error)"},
      {Format::Json, R"({"s": "a\tb", "gap": null, "bad": null})"},
      {Format::Tsv, "\"a\\tb\"\t\terror"},
      {Format::Literal, "\"a\tb\"\tnone\terror"},
  };
  for (const auto& [format, text] : cases) EXPECT_EQ(trace_row(row, format, {}), text);
}

}  // namespace
}  // namespace sorvel_cli::render
