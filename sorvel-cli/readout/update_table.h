// The table of a run's updates, and that of a document's ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/readout/vocabulary.h"

namespace sorvel_cli::readout {

/// What stands for a value that is not known.
inline constexpr std::string_view unknown = "---";

struct Update {
  std::string name;
  std::string engine = "evaluator";
  std::optional<std::string> note{};   ///< Why it stays on the evaluator.
  std::optional<std::size_t> sites{};  ///< Of its largest output.
  std::chrono::nanoseconds time{};     ///< Of all its steps.
  std::optional<std::chrono::nanoseconds> compile{};
  std::uint64_t calls = 0;  ///< Its committed steps.
  bool asleep = false;
  bool failed = false;

  /// Takes the engine from its batch. Under `strict`, which says that the run named a compiled
  /// engine, a batch with a reason to stay on the evaluator has failed.
  void realize(const table::Batch& batch, bool strict);
};

/// A row for each name, filled from the batch with its index.
std::vector<Update> update_rows(std::span<const std::string> names,
                                std::span<const table::Batch> batches, bool strict);

/// Ends with the share of `elapsed` seconds that no update took, behind the mark of `state`.
pretty::Doc updates(std::span<const Update> rows, term::Status state, std::size_t width,
                    double elapsed);

struct Port {
  std::string name;
  std::string_view kind;  ///< "port" or "state".
  pretty::Line value;
  std::optional<std::size_t> bytes{};
  std::optional<std::string_view> home{};  ///< "host" or "device".
};

std::vector<Port> port_rows(const document::Document& document, const Evaluator& evaluator);

pretty::Doc ports(std::span<const Port> rows);

/// "999 B", "1.5 MB"
std::string held(std::uint64_t bytes);

}  // namespace sorvel_cli::readout
