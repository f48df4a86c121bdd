// Which bindings of a document the user asked for: what the answers print and what a readout's
// frames show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvel-cli/document/document.h"

namespace sorvel_cli::answer {

/// A choice of bindings. A name that the document lacks chooses nothing.
struct Which {
  enum Kind : std::uint8_t {
    Main,
    All,    ///< Every binding and port that the user wrote.
    Names,  ///< `names`, in their order, as `--print` gives them.
    Named,  ///< The one of `names` that the command line itself bound to an expression.
  };

  Kind kind = Main;
  std::vector<std::string> names{};

  /// Whether its answers are printed under their names.
  bool shows_names() const { return kind == All || kind == Names; }
};

std::vector<const sorvel::graph::Symbol*> chosen(const document::Document& document,
                                                 const Which& which);

}  // namespace sorvel_cli::answer
