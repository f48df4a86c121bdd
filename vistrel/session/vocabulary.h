// The names that all of the session uses unqualified.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sorvel-eval/eval/evaluator.h"

namespace vistrel::session {

namespace eval = sorvel_eval::eval;
namespace graph = sorvel::graph;

using eval::EvalResult;
using eval::Evaluator;
using eval::PortNames;
using eval::PortWrite;
using graph::AgentDef;
using graph::Graph;
using graph::NodeId;
using graph::Symbol;
using sorvel::value::Value;

using Instant = std::chrono::steady_clock::time_point;

/// Tells the time. Any thread may call it.
using Clock = std::function<Instant()>;

/// Why the session's owner should take a turn.
enum class Wake : std::uint8_t {
  Files,      ///< The document or a plan changed on disk: call `Session::reload_if_changed`.
  News,       ///< A worker has something for `Session::pump`.
  Interrupt,  ///< Ctrl-C in the terminal, which the window takes as a request to close.
};

/// Called from the session's own threads, until the session is destroyed.
using Waker = std::function<void(Wake)>;

/// Whether any of the ports that `reads` names is among those written.
template <class Set>
bool meets(const PortNames& written, const Set& reads) {
  return std::ranges::any_of(reads,
                             [&](const std::string& port) { return written.contains(port); });
}

}  // namespace vistrel::session
