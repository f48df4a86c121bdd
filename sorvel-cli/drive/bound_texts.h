// The bounds of a run as the user wrote them. Their expressions become bindings, on lines appended
// to the document, so that they can read whatever it binds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/readout/settings.h"
#include "sorvel-eval/schedule/bounds.h"

namespace sorvel_cli::drive {

class BoundTexts {
 public:
  /// Each of `arrivals` is `X=V`. The bindings get names that do not occur in `document`.
  static Result<BoundTexts> read(std::optional<std::uint64_t> steps,
                                 std::span<const std::string> arrivals,
                                 std::span<const std::string> guards, std::string_view document);

  /// The lines to append.
  std::vector<std::string> bindings() const;

  /// Prints the diagnostics of a document that has those lines, each of theirs under its bound.
  void report(const document::Document& document) const;

  // These take such a document without a diagnostic.

  sorvel_eval::schedule::Bounds bounds(const document::Document& document) const;

  /// The one bound that a readout shows.
  readout::Bound shown(const document::Document& document) const;

 private:
  struct Expression {
    std::string bound;
    std::string text;
  };

  Result<> add(std::string_view bound, std::string_view expression);
  std::string name(std::size_t expression) const;
  sorvel::graph::NodeId node(const document::Document& document, std::size_t expression) const;

  std::optional<std::uint64_t> steps_;
  std::vector<Expression> expressions_;  ///< Two for each arrival, and then one for each guard.
  std::size_t first_guard_ = 0;
  std::string prefix_ = "_bound";
};

}  // namespace sorvel_cli::drive
