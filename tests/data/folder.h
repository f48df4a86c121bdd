// A scratch folder in which NumPy and h5py write files for us, and read ours.
#pragma once

#include <gmock/gmock.h>

#include "sorvel-eval/data/read.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_eval::data {

using testing::HasSubstr;

struct Folder : test::Scratch {
  /// What the script prints. The test fails if the script does.
  std::string python(const std::string& script) const {
    test::Outcome outcome =
        test::run_python("import h5py, numpy as np\n" + script, {.folder = folder()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  }

  Result<Value> load(std::string_view name) const { return data::read(path(name)); }
};

/// The type and the contents of a value, or the refusal.
inline std::string shown(const Result<Value>& value) {
  if (!value) return value.error();
  if (!value->is_array()) return value->fmt();
  std::string text = value->type_name();
  for (const Plane& plane : value->as_array().planes()) {
    text += plane.holds<float>() ? " f32:" : " :";
    for (std::size_t i = 0; i < plane.size(); ++i)
      text += " " + Value::scalar(plane.sample(i)).fmt();
  }
  return text;
}

template <class T>
std::string refusal(const Result<T>& result) {
  return result ? "(not refused)" : result.error();
}

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

}  // namespace sorvel_eval::data
