// What the run table knows of a batch: how it is realized, and what that says of itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvel_eval::table {

using Duration = std::chrono::nanoseconds;

inline constexpr const char* in_host_memory = "in host memory";
inline constexpr const char* on_the_device = "on the device";

/// The kernel of a batch.
struct Compiled {
  std::string target;                  ///< "wasm", "bytecode" or "wgsl".
  std::optional<std::string> backend;  ///< What runs it, where the target does not say: "Vulkan".
  Duration compile_time{};
  std::size_t bytes = 0;
  std::uint32_t refits = 0;  ///< How often it was laid out again, for fields of another size.

  /// The back end, else the target, in lower case.
  std::string engine() const;
};

/// An update that has been realized, on a kernel or on the evaluator.
struct Batch {
  std::size_t index = 0;  ///< Among the document's updates.
  std::string name;       ///< The written ports: "u, t".
  std::string title;
  std::string cadence;               ///< The word that opens its row: "every".
  std::optional<std::string> label;  ///< The text of its guard.
  std::size_t line = 0;
  std::string precision;  ///< What it computes at: "f32" or "f64".
  std::string placement;  ///< `in_host_memory` or `on_the_device`.
  std::optional<std::string> stated_precision;
  std::uint64_t runs = 0;
  std::optional<Compiled> compiled;   ///< Absent when the evaluator steps it.
  std::optional<std::string> reason;  ///< Why it stays on the evaluator.
  std::optional<std::string> detail;  ///< Why it runs on another engine than the one asked for.
  std::optional<Duration> step_time;
  std::optional<std::size_t> sites;  ///< Of its largest output. The host of kernels leaves it out.

  /// The size of its kernel, or the reason why it has none.
  std::optional<std::string> note() const;
};

}  // namespace sorvel_eval::table
