// `sorvel set`: new values for a document's durable ports, written into its text.
#pragma once

#include <string>
#include <vector>

namespace sorvel_cli::verbs {

struct SetArgs {
  std::string path;
  std::vector<std::string> words;  ///< Each `NAME=VALUE`, read as `--set` reads it.
};

/// Changes nothing unless every word is good, and replaces the file whole.
bool set(const SetArgs& args);

}  // namespace sorvel_cli::verbs
