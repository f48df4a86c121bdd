// Spells the expressions of a unit as WGSL, and says where each of its planes lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/wgsl/layout.h"

namespace sorvel::kernel::wgsl {

/// The shortest literal that reads back as this finite float.
std::string float_literal(float value);

/// Reads the places of the planes that the statements around an expression have assigned.
class ExpressionSpeller {
 protected:
  // Where a plane lies.
  struct Unassigned {};
  struct Bound {
    const PlaneBind* buffer;
  };
  struct Heap {
    lower::Reg base;
  };
  struct InResult {
    std::size_t component;
  };
  using PlaneRef = std::variant<Unassigned, Bound, Heap, InResult>;

  ExpressionSpeller(const lower::Unit& unit, Layout& layout)
      : unit_(unit), layout_(layout), planes_(unit.registers.size()) {}

  std::string name(lower::Reg reg) const;

  std::string ex(lower::Ex expression);
  std::string opaque(lower::Ex expression);
  bool is_literal(lower::Ex expression) const;
  std::string real_literal(double value) const;
  std::int32_t narrowed(std::int64_t value);
  std::string int_literal(lower::ex::I integer);
  std::string binary(lower::ex::Bin bin);
  std::string call(const lower::ex::Call& call);
  std::string selection(lower::ex::Sel sel);
  std::string conversion(lower::ex::Cvt cvt);
  std::string index(lower::Ex expression);
  std::string port(const lower::ex::Port& read);
  std::string ufield(lower::Slot slot, UPart part, std::uint32_t position = 0) const;
  const PlaneBind& buffer(lower::Slot slot, std::uint32_t plane, bool written) const;
  PlaneRef plane_ref(lower::Ex plane) const;
  std::string buffer_at(const PlaneBind& buffer, std::string_view at) const;
  std::string plane_at(lower::Ex plane, std::string_view at) const;

  const lower::Unit& unit_;
  Layout& layout_;
  std::vector<PlaneRef> planes_;          ///< By register.
  std::optional<std::int64_t> too_wide_;  ///< The first whole number that an i32 does not hold.
};

}  // namespace sorvel::kernel::wgsl
