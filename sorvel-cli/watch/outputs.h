// The files that a run writes, checked before anything is computed against each other and against
// every file that the run reads, and cleared of what earlier runs that were killed left beside
// them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-eval/plan/model.h"

namespace sorvel_cli::watch {

/// A file that a run reads or writes.
struct RunFile {
  std::string label;    ///< As messages name it, such as "the watch `x.tsv`".
  std::string path;     ///< For one file a tick, its pattern, with `{}`.
  bool series = false;  ///< An HDF5 series, which several watches may write.
  /// A checkpoint, which may replace the one that the run restarts from, and only it.
  bool checkpoint = false;
};

/// What the watches, the checkpoints and the report write.
std::vector<RunFile> outputs_of(const sorvel_eval::plan::Plan& plan,
                                const std::optional<std::string>& report);

/// What is read before the run: the document, the documents that it uses, its loads, the plans
/// and the checkpoint that it restarts from.
std::vector<RunFile> inputs_of(const document::Document& document,
                               std::span<const std::string> plans,
                               const std::optional<std::string>& restart);

/// Refuses an output that is, by its real path or by its inode, one of the inputs, or another
/// output: only watches into one HDF5 series, named alike, share a file. A device takes all that
/// is written into it, and is left out.
Result<> check_apart(std::span<const RunFile> outputs, std::span<const RunFile> inputs);

/// Removes the hidden files that runs which have ended left beside the outputs.
void remove_abandoned(std::span<const RunFile> outputs);

}  // namespace sorvel_cli::watch
