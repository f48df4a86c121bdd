// Going on from a checkpoint. Every port gets exactly the value that was stored: neither overrides
// nor commits take part, since they promote and adapt values.
#pragma once

#include <string>
#include <string_view>

#include "sorvel-cli/document/document.h"
#include "sorvel-eval/data/checkpoint.h"
#include "sorvel-eval/data/checkpoint_read.h"
#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_cli::restart {

/// Stores the values of the checkpoint at `path` in the ports of `evaluator`, which have been
/// seeded, and gives what else it holds. `hash` identifies this run. A refusal changes no port.
Result<sorvel_eval::data::checkpoint::Stored> restore(const std::string& path,
                                                      const document::Document& document,
                                                      sorvel_eval::eval::Evaluator& evaluator,
                                                      std::string_view hash);

}  // namespace sorvel_cli::restart
