// The engines that run a document's work, and the words by which each is named. The strategy's
// `engine`, the admission table and the back ends all name them by this one enumeration.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace sorvel::kernel::spec {

/// In the order of the admission table's columns.
enum class Target : std::uint8_t {
  Evaluator,  ///< The reference, which interprets the graph; it needs no kernel.
  Bytecode,
  Wasm,
  Wgsl,  ///< A compute shader on the GPU, which the `engine` strategy calls the device.
  C,     ///< Printed by `sorvel emit`; nothing here runs it.
};

struct TargetWords {
  Target target;
  std::string_view name;    ///< In the sentences of refusals: "a {} kernel".
  std::string_view column;  ///< In the admission table and in reports and traces.
  std::string_view engine;  ///< The word of the `engine` strategy; empty where it names none.
};

inline constexpr std::array<TargetWords, 5> target_words = {{
    {Target::Evaluator, "evaluator", "evaluator", "interpret"},
    {Target::Bytecode, "bytecode", "bytecode", "bytecode"},
    {Target::Wasm, "wasm", "wasm", "wasm"},
    {Target::Wgsl, "WGSL", "wgsl", "device"},
    {Target::C, "C", "c", ""},
}};

constexpr const TargetWords& words(Target target) {
  return target_words[std::to_underlying(target)];
}

constexpr std::string_view target_name(Target target) { return words(target).name; }

static_assert([] {
  for (std::size_t i = 0; i < target_words.size(); ++i) {
    if (std::to_underlying(target_words[i].target) != i) return false;
  }
  return true;
}());

}  // namespace sorvel::kernel::spec
