// A document in a desktop window, for as long as the window is open.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "vistrel/window/reporter.h"

namespace vistrel::window {

/// Returns only when the run fails before the window's loop begins. Once the loop has run, the
/// process ends in here: with status 0 when the window was closed.
Result<> run_reported(const std::string& path, std::span<const std::string> set_words,
                      std::span<const std::string> plans, std::span<const std::string> strategy,
                      std::unique_ptr<Reporter> reporter);

}  // namespace vistrel::window
