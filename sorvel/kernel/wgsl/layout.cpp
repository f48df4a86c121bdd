#include "sorvel/kernel/wgsl/layout.h"

#include "base/format.h"
#include "sorvel/kernel/lower/identifiers.h"

namespace sorvel::kernel::wgsl {
namespace {

using value::Leaf;

constexpr std::uint32_t word_bytes = 4;
constexpr std::uint32_t uniform_alignment = 16;

class PortPlacer {
 public:
  explicit PortPlacer(Layout& layout)
      : layout_(layout), next_binding_(result_binding + (layout.answer_fiber ? 1 : 0)) {}

  void place(lower::Slot slot) {
    slot_ = slot;
    if (port().is_field()) {
      place_field();
    } else {
      place_single();
    }
    if (port().optional) uniform("_tag", UPart::Present, 0, Leaf::Bool);
    if (port().optional && port().written) out(OutPart::Present, 0, Leaf::Bool);
  }

 private:
  const lower::PortSlot& port() const { return layout_.ports[slot_.index]; }

  void place_single() {
    if (port().is_scalar()) {
      uniform("", port().is_truth() ? UPart::Bool : UPart::Scalar, 0, port().leaf(0));
      if (port().written)
        out(port().is_truth() ? OutPart::Bool : OutPart::Scalar, 0, port().leaf(0));
      return;
    }
    for (std::uint32_t j = 0; j < port().dim(); ++j) {
      Leaf carried = port().leaf(j) == Leaf::Int ? Leaf::Int : Leaf::Real;
      uniform(base::format("_{}", j), UPart::Comp, j, carried);
      if (port().written) out(OutPart::Comp, j, carried);
    }
  }

  void place_field() {
    uniform("_n", UPart::Count, 0, Leaf::Int);
    for (std::uint32_t axis = 0; port().boxed && axis < port().rank; ++axis) {
      uniform(base::format("_s{}", axis), UPart::Start, axis, Leaf::Int);
      uniform(base::format("_e{}", axis), UPart::Ext, axis, Leaf::Int);
    }
    planes(false);
    if (!port().written) return;
    uniform("_out_n", UPart::OutCount, 0, Leaf::Int);
    planes(true);
  }

  void uniform(std::string_view suffix, UPart part, std::uint32_t position, Leaf leaf) {
    std::string member = names_.claim(base::format("s_{}{}", port().cname, suffix));
    auto offset = static_cast<std::uint32_t>(word_bytes * layout_.uniforms.size());
    layout_.uniforms.push_back({port().name, member, slot_, part, position, leaf, offset});
  }

  void out(OutPart part, std::uint32_t position, Leaf leaf) {
    auto word = static_cast<std::uint32_t>(layout_.outs.size());
    layout_.outs.push_back({port().name, part, position, leaf, word});
  }

  void planes(bool written) {
    for (std::uint32_t j = 0; j < port().dim(); ++j) {
      std::string identifier =
          names_.claim(base::format("zk_pl_{}_{}{}", port().cname, j, written ? "_out" : ""));
      layout_.planes.push_back(
          {port().name, identifier, slot_, j, next_binding_++, port().leaf(j), written});
    }
  }

  Layout& layout_;
  lower::Slot slot_;
  lower::NameScope names_;
  std::uint32_t next_binding_;
};

}  // namespace

Layout::Layout(const lower::Unit& unit)
    : ports(unit.ports), refusals(unit.refusals), answer_fiber(unit.answer_fiber) {
  PortPlacer placer(*this);
  for (std::size_t slot = 0; slot < ports.size(); ++slot) placer.place(lower::Slot(slot));
  if (unit.present) {
    auto word = static_cast<std::uint32_t>(outs.size());
    outs.push_back({std::string(answer_tag), OutPart::Present, 0, Leaf::Bool, word});
  }
  inf_offset = word_bytes * uniforms.size();
  nan_offset = inf_offset + word_bytes;
  res_len_offset = nan_offset + word_bytes;
  uniform_bytes = (res_len_offset / uniform_alignment + 1) * uniform_alignment;
}

}  // namespace sorvel::kernel::wgsl
