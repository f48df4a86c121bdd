// Builds the registers and expressions of a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Nothing is folded or converted on the quiet: an operand of another carrier than its operation
/// takes stops the process, so that a slip shows where it is made and not as a wrong number.
///
/// It is only a handle on the unit. A pass can derive from it and write `bin(op, r(x), y)`; a
/// unit's lowering holds one for its parts.
class Builder {
 public:
  explicit Builder(Unit& unit) : unit_(unit) {}

  Unit& unit() const { return unit_; }
  Ty ty_of(Ex expression) const { return unit_.ty_of(expression); }

  /// Appends a register to the table. A statement must still define it.
  Reg reg(std::string name, Ty ty);

  Ex real(double value);
  Ex integer(std::int64_t value);
  Ex boolean(bool value);

  /// The limits of the Int carrier, for the lowering's own sentinels and tests. They differ from
  /// `integer` of the same numbers: see `ex::I::carrier_limit`.
  Ex least_int();
  Ex greatest_int();

  /// The read of a register.
  Ex r(Reg reg);

  Ex neg(Ex operand);
  Ex logical_not(Ex operand);
  Ex bin(BOp op, Ex left, Ex right);
  Ex call(Fun fun, Ex first, std::optional<Ex> second = std::nullopt);
  Ex sel(Ex condition, Ex then, Ex otherwise);
  Ex load(Ex plane, Ex index);
  Ex cvt(Cv conversion, Ex operand);

  /// Any part of a port but `At`. `position` is the leaf or the axis, where the part has one.
  Ex port(Slot slot, PortPart part, std::size_t position = 0);
  Ex port_at(Slot slot, std::size_t component, Ex index);

  /// `expression` with these operands, in the order of `operands`, in place of its own.
  Ex with_operands(Ex expression, std::span<const Ex> replacements);

  /// `expression` with each expression that `replace` names replaced wherever it stands inside
  /// it. `done` remembers what has been worked out already, for the next expression.
  Ex substituted(Ex expression, const std::unordered_map<Ex, Ex>& replace,
                 std::unordered_map<Ex, Ex>& done);

  /// Makes the replacements in every expression of the block, at any depth.
  void substitute(Block& block, const std::unordered_map<Ex, Ex>& replace);

  /// `value` in the carrier `wanted`; between Int and Bool it goes by way of Real. A plane stays as
  /// it is.
  Ex conv(Ex value, Ty wanted);

  /// One component of a value. A field is read at `index`, which must then be given. A number, a
  /// truth and a field of one plane are the same in every component.
  Ex site(const Val& value, std::size_t component, std::optional<Ex> index = std::nullopt);

  /// A value as a Bool: a truth as it stands, and otherwise whether component 0 is not zero.
  Ex truth(const Val& value, std::optional<Ex> index = std::nullopt);

  Ex zero(Ty carrier) { return carrier == Ty::Int ? integer(0) : real(0.0); }
  /// `next` alone when there is nothing `so_far`.
  Ex join(BOp op, std::optional<Ex> so_far, Ex next) {
    return so_far ? bin(op, *so_far, next) : next;
  }
  std::optional<std::int64_t> constant(Ex expression) const;
  /// The value of an Int expression of constants joined by `IAdd`, `ISub` and `IMul`, where no
  /// step leaves the Int range.
  std::optional<std::int64_t> folded(Ex expression) const;

  /// The product of the extents in plain `IMul`s, and 1 for no axes.
  Ex volume(std::span<const Axis> box);

 private:
  void require(Ex operand, Ty wanted, std::string_view operation) const;

  Unit& unit_;
};

}  // namespace sorvel::kernel::lower
