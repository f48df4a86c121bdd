// `sorvel highlight`: a document as coloured HTML, or as a list of its tokens.
#pragma once

#include <string>

namespace sorvel_cli::verbs {

struct HighlightArgs {
  std::string path;
  bool json = false;
};

bool highlight(const HighlightArgs& args);

}  // namespace sorvel_cli::verbs
