// Spells the expressions of a unit as C, with as few parentheses as its precedence allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvel/kernel/c/names.h"
#include "sorvel/kernel/c/prelude.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::c {

/// Reads the names of the registers that the statements around an expression define, and marks
/// each register that it reads.
class ExpressionSpeller {
 public:
  std::string ex(lower::Ex expression);

  /// A plane expression, fit to be subscripted.
  std::string plane(lower::Ex expression);

 protected:
  struct Local {
    std::string name;
    std::string arena_offset;  ///< The variable that holds where its plane begins.
    bool allocated = false;
    bool read_only = false;  ///< It names a table or a port's plane.
    bool read_here = false;  ///< Since it was defined.
  };

  ExpressionSpeller(const lower::Unit& unit, const Names& names, Helpers& helpers)
      : unit_(unit),
        names_(names),
        helpers_(helpers),
        locals_(unit.registers.size()),
        single_lets_(unit.registers.size()) {}

  const std::string& name(lower::Reg reg) const { return locals_[reg.index].name; }

  const lower::Unit& unit_;
  const Names& names_;
  Helpers& helpers_;
  std::vector<Local> locals_;  ///< By register.
  /// By register, the value of each that one `Let` sets and nothing changes, as far as it is known.
  std::vector<std::optional<lower::Ex>> single_lets_;

 private:
  enum class Side : std::uint8_t { Left, Right };

  int precedence(lower::Ex expression) const;
  bool needs_division_helper(lower::ex::Bin bin) const;
  bool needs_truncation_helper(lower::ex::Cvt cvt) const;
  bool has_type_int(lower::Ex expression) const;
  std::string operand(lower::Ex expression, int wanted, Side side = Side::Left);
  std::string negation(lower::Ex operand);
  std::string binary(lower::ex::Bin bin);
  bool groups_apart(lower::BOp op, lower::Ex operand) const;
  std::string call(const lower::ex::Call& call);
  std::string selection(lower::ex::Sel sel);
  std::string conversion(lower::ex::Cvt cvt);
  std::string port(const lower::ex::Port& read);
  std::string port_plane(lower::Slot slot, std::size_t component);
};

}  // namespace sorvel::kernel::c
