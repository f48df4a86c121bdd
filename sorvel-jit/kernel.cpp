#include "sorvel-jit/kernel.h"

#include <algorithm>

#include "sorvel/kernel/lower/fail_codes.h"

namespace sorvel_jit::engine {

Kernel::Kernel(const lower::Unit& unit)
    : realization_(unit.realization),
      ports_(unit.ports),
      refusals_(unit.refusals),
      given_(unit.ports.size()) {
  for (std::size_t slot = 0; slot < ports_.size(); ++slot) {
    const value::Elem& fiber = ports_[slot].fiber;
    if (!ports_[slot].is_scalar()) continue;
    given_[slot].plain = fiber.is(value::ElemKind::Real)  ? value::ValueKind::Real
                         : fiber.is(value::ElemKind::Int) ? value::ValueKind::Int
                                                          : value::ValueKind::Bool;
    given_[slot].single = !ports_[slot].optional;
  }
}

Result<> Kernel::replace(Slot slot, const Value& value) {
  Given& given = given_[slot.index];
  abi::PortInit init = TRY(abi::PortInit::of(port(slot), value));
  // A written field is counted where its output changes, a step earlier.
  bool only_read = port(slot).is_field() && !port(slot).written;
  if (only_read && given.init.present() && init.count() != given.init.count()) ++refits_;
  given.init = std::move(init);
  return upload_given(slot, value);
}

Result<> Kernel::prepare_output(Slot slot, const IndexSpace& box) {
  if (port(slot).takes) return {};
  std::optional<IndexSpace>& output_box = given_[slot.index].output_box;
  if (output_box != box) {
    std::size_t sites = TRY(value::checked_sites(box.shape, port(slot).fiber));
    if (output_box && output_box->count() != sites) ++refits_;
    output_box = box;
  }
  return allocate_output(slot, box.count());
}

bool Kernel::given_alone(Slot slot) const {
  const Given& given = given_[slot.index];
  const ArrayData* field = given.value.if_array();
  // The host's port, the value given and the one that the slot reads, which must be that value.
  constexpr std::uint32_t holders = 3;
  if (!field || given.init.array() != field || given.value.holders() != holders) return false;
  return std::ranges::all_of(field->planes(), &Plane::is_sole_handle);
}

Value Kernel::take_other_written(Slot slot) {
  const PortSlot& written = port(slot);
  if (written.takes) return handed_over(slot);
  if (written.optional && !written_present(slot)) return Value::none();
  if (written.is_field()) return take_field(slot, *given_[slot.index].output_box);
  return abi::single_value(written.fiber, realization_.run,
                           [&](std::size_t leaf) { return written_leaf(slot, leaf); });
}

Value Kernel::handed_over(Slot slot) const {
  const PortSlot& written = port(slot);
  const Value& given = given_[written.takes->index].value;
  const value::ArrayData& array = given.as_array();
  value::Planes planes = array.planes();
  bool as_given = true;
  for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
    value::PlaneKind kind = value::plane_kind(written.leaves[leaf], realization_.run);
    if (planes[leaf].kind() == kind) continue;
    planes[leaf] = planes[leaf].converted(kind);
    as_given = false;
  }
  return as_given ? given : abi::field_value(written.fiber, array.space(), std::move(planes));
}

Failure Kernel::failure(std::uint32_t code) const {
  using lower::FailCode;
  std::optional<FailCode> named = lower::from_code(code);
  bool leaves_32_bits = named == FailCode::IntRange || named == FailCode::FloorRange;
  return {.text = lower::reported_sentence(code, refusals_),
          .is_limit = named == FailCode::InexactQuotient || named == FailCode::UnheldBox ||
                      (realization_.target == Target::Wgsl && leaves_32_bits),
          .is_unheld_box = named == FailCode::UnheldBox};
}

}  // namespace sorvel_jit::engine
