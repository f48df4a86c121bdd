// Holds every engine to the evaluator. Each binding and each step of a document that an engine
// admits must give the evaluator's bits there, at f64 and at f32, and fail where it refuses.
//
// The engines are the rows of `engine::backends()`, the emitted C, and the hosts together. A device
// need only agree within rounding, and every shader must pass the strict validator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/c_suite.h"
#include "tests/support/wasm_validator.h"

namespace test {

class Comparison {
 public:
  /// Failures of a kernel where the evaluator answers. They are sound, since a host then repeats
  /// the work, but they forfeit the kernel's speed.
  enum class SpareFailures {
    Allowed,
    OnlyOfClosedNodes,  ///< The cone must hold a closed node that the evaluator would refuse.
  };

  explicit Comparison(SpareFailures spare_failures) : spare_failures_(spare_failures) {}

  /// Makes `passes` over the updates, and then asks for each binding.
  void add(std::string_view source, const std::string& path, std::size_t passes);

  /// Runs the outside judges, once for all documents. Each disagreement opens with path and line.
  std::vector<std::string> finish();

  /// How many runs of kernels have been compared so far.
  std::size_t runs() const { return runs_; }

 private:
  class Trial;

  SpareFailures spare_failures_;
  CSuite in_c_;
  std::vector<std::string> shaders_;
  std::vector<std::string> shader_places_;
  std::vector<Module> modules_;
  std::vector<std::string> module_places_;
  std::vector<std::string> faults_;
  std::size_t runs_ = 0;
};

}  // namespace test
