// `sorvel check`: a document's diagnostics, or the verdict that it has none.
#pragma once

#include <string>

namespace sorvel_cli::verbs {

struct CheckArgs {
  std::string path;
  bool strict = false;   ///< Also evaluates `main` with all its cells; the ports are always seeded.
  bool explain = false;  ///< Also prints how each binding and update would be compiled.
};

bool check(const CheckArgs& args);

}  // namespace sorvel_cli::verbs
