// `sorvel grammar`: the language's grammar as an editor wants it, or a check of query files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_cli::verbs {

/// A file that the verb can print.
struct GrammarFile {
  std::string_view flag;  ///< Empty for the one that is printed by default.
  std::string_view title;
  std::string_view path;  ///< Where the repository keeps it.
  std::string (*print)();
};

/// The default comes first.
std::span<const GrammarFile> grammar_files();

struct GrammarArgs {
  const GrammarFile* file = &grammar_files().front();
  std::vector<std::string> queries;  ///< When there are any, they are checked instead.
};

bool grammar(const GrammarArgs& args);

}  // namespace sorvel_cli::verbs
