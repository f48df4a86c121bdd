// `sorvel view`: a document in a window that follows its file, with its controls live.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvel_cli::verbs {

struct ViewArgs {
  std::string path;
  std::vector<std::string> set;
  std::vector<std::string> plans;
  std::vector<std::string> strategy;
  std::optional<std::string> show;  ///< By default `summary` on a terminal, and else `none`.
  bool time = false;
};

/// Returns only when the window could not open.
bool view(const ViewArgs& args);

}  // namespace sorvel_cli::verbs
