// Reads plans: from JSON, from documents that bind the plan's keys, and from `--strategy` words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sorvel-eval/plan/model.h"

namespace sorvel_eval::plan {

/// The files' plans, merged in order. One whose name ends in `.json` is JSON, and any other is a
/// document. A failure names the file.
Result<Plan> read(std::span<const std::string> paths);

/// The plan of a JSON text, whose failures name `source`.
Result<Plan> read_json(std::string_view source, std::string_view text);

/// The plan that words of the form `KEY=VALUE` state; the last for a key wins.
Result<Plan> strategy_overrides(std::span<const std::string> words);

}  // namespace sorvel_eval::plan
