#include "sorvel-cli/document/choice.h"

namespace sorvel_cli::answer {

using sorvel::graph::Symbol;

std::vector<const Symbol*> chosen(const document::Document& document, const Which& which) {
  std::vector<const Symbol*> symbols;
  if (which.kind == Which::Main) symbols.push_back(document.symbol("main"));
  if (which.kind == Which::All) {
    for (const Symbol& symbol : document.symbols) {
      if (document.is_own(symbol)) symbols.push_back(&symbol);
    }
  }
  if (which.kind == Which::Names || which.kind == Which::Named) {
    for (const std::string& name : which.names) symbols.push_back(document.symbol(name));
  }
  std::erase(symbols, nullptr);
  return symbols;
}

}  // namespace sorvel_cli::answer
