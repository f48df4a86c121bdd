// Lowers a document, runs the unit, and tells its outcome and the evaluator's in the one form of
// tests/backends/engines.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/lower.h"
#include "tests/backends/sketch.h"
#include "tests/support/document.h"

namespace sorvel::kernel::lower {

using spec::Target;
using spec::Width;

class Lowered : public test::Document {
 public:
  /// Throws, and so fails the test, when the text has a diagnostic.
  explicit Lowered(std::string_view source, Width width = Width::F64);

  Result<Unit> cone(Target target = Target::Bytecode, std::string_view name = "main") const;
  /// Of the first update.
  Result<Unit> batch(Target target = Target::Bytecode) const;

  /// Runs a unit on the back end that it was lowered for; a refusal follows "not compiled: ".
  std::string run(const Result<Unit>& unit);
  /// The instructions that a run of the unit on bytecode takes, which must complete.
  std::uint64_t bytecode_instructions(const Unit& unit);

  /// `main`, or "refused".
  std::string evaluated();
  /// Fires the first update: its ports, "guard false" or "refused".
  std::string stepped();

 private:
  /// The ports as the evaluator holds them.
  std::vector<PortInput> inputs(const Unit& unit);

  Width width_;
};

/// Whether the unit allocates a plane of the answers of a fold's parts, as a fold that runs in
/// parts over the threads does.
bool folds_in_parts(const Unit& unit);

/// Whether a branch's test holds only where ports' planes and single values lie in their recorded
/// spans, as that of the copies of loops for where they do.
bool tests_spans(const Unit& unit, Ex condition);

/// The register that the statement adds to plainly, as `r = r + term`, where it does.
std::optional<Reg> plainly_added_to(const Unit& unit, const Stmt& statement);

}  // namespace sorvel::kernel::lower
