// `sorvel eval`: the value of one expression.
#pragma once

#include <string>

#include "sorvel-cli/render/options.h"

namespace sorvel_cli::verbs {

struct EvalArgs {
  std::string expression;
  render::Options output;
};

bool eval(const EvalArgs& args);

}  // namespace sorvel_cli::verbs
