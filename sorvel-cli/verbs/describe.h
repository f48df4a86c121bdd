// `sorvel doc`: what a name of the language means, or what a document says of itself.
#pragma once

#include <string>

namespace sorvel_cli::verbs {

struct DescribeArgs {
  std::string subject;  ///< A name, or a path that ends in `.sorv`.
  bool json = false;    ///< The whole builtin API instead.
};

bool describe(const DescribeArgs& args);

}  // namespace sorvel_cli::verbs
