// Runs the emitted C of many units in one program, since a run of the compiler is slow.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvel-jit/abi.h"
#include "sorvel/kernel/c/names.h"

namespace test {

class CSuite {
 public:
  /// A unit whose text is part of the program.
  struct Function {
    sorvel::kernel::lower::Unit unit;
    sorvel::kernel::c::Names names;
    std::string text;
  };

  struct Call {
    std::string where;
    std::vector<sorvel_jit::abi::PortInit> ports;  ///< By slot.
    std::vector<std::size_t> output_sites{};       ///< By slot, for a step.
    /// The answer, or what a step writes in slot order: nothing at all when its guard is false.
    /// None when the evaluator refuses, and the C must then stop too.
    std::optional<std::vector<sorvel::value::Value>> expected{};
  };

  /// Emits a cone or a step, under a name that no other unit here has.
  Result<Function> define(sorvel::kernel::lower::Unit unit);

  void add(const Function& function, const Call& call);

  /// Compiles and runs everything under the sanitizers. A sentence for each call that went wrong.
  std::vector<std::string> run() const;

 private:
  struct Expected {
    std::string where;
    std::string line;
  };

  std::size_t functions_ = 0;
  std::string source_;
  std::vector<Expected> expected_;
};

}  // namespace test
