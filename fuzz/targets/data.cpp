#include "fuzz/targets/targets.h"
#include "sorvel-eval/data/npy.h"
#include "sorvel-eval/data/text.h"
#include "sorvel-eval/plan/read.h"

namespace fuzz {

void npy_file(std::string_view bytes) {
  if (auto value = sorvel_eval::data::npy::read_npy(bytes)) std::ignore = value->fmt();
}

void text_table(std::string_view bytes) {
  if (auto value = sorvel_eval::data::text::read_table(bytes)) std::ignore = value->fmt();
}

void json_plan(std::string_view bytes) {
  if (auto plan = sorvel_eval::plan::read_json("fuzz.json", bytes)) std::ignore = plan->effective();
}

}  // namespace fuzz
