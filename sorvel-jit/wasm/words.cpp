#include "sorvel-jit/wasm/words.h"

namespace sorvel_jit::wasm {
namespace {

using value::Leaf;
using value::PlaneKind;
using Part = lower::PortPart;

}  // namespace

Words::Words(const lower::Unit& unit, const Layout& layout, std::span<const PortSlot> ports,
             Width width)
    : layout_(layout), ports_(ports), width_(width), inputs_(ports.size()), bounds_(ports.size()) {
  find_bounds_read(unit);
  find_slot_words();
}

void Words::find_slot_words() {
  for (std::size_t index = 0; index < ports_.size(); ++index) {
    Slot slot(index);
    const PortSlot& slot_port = port(slot);
    SlotWords& words = slots_.emplace_back();
    words.present = port_word(slot, Part::Present);
    words.out_present = port_word(slot, Part::OutPresent);
    if (slot_port.is_field()) continue;
    for (std::size_t leaf = 0; leaf < slot_port.dim(); ++leaf) {
      words.leaves.push_back(port_word(slot, Part::Comp, leaf));
      words.written.push_back(layout_.ports().written(slot, leaf));
      words.carriers.push_back(carrier(slot_port, leaf));
    }
  }
}

Carrier Words::carrier(const PortSlot& slot_port, std::size_t leaf) const {
  bool narrow = width_ == Width::F32;
  if (slot_port.leaves[leaf] == Leaf::Int) return Carrier::Int;
  if (slot_port.is_truth()) return Carrier::Truth;
  if (slot_port.leaves[leaf] == Leaf::Bool) return narrow ? Carrier::Bool32 : Carrier::Bool64;
  return narrow ? Carrier::Real32 : Carrier::Real64;
}

void Words::find_bounds_read(const lower::Unit& unit) {
  for (std::size_t slot = 0; slot < ports_.size(); ++slot) {
    bounds_[slot].resize(port(Slot(slot)).dim());
  }
  for (const lower::BoundedPlane& plane : unit.bounded) {
    PlaneBound& bound = bounds_[plane.slot.index][plane.leaf];
    bound.read = true;
    bound.span = plane.span;
    bound.written_within = plane.written_within;
    bound.followed = plane.followed;
  }
}

Result<> Words::allocate() {
  block_ = Block::allocate(at_word(layout_.words()));
  if (!block_) return base::fail("out of memory");
  std::memset(block_->data(), 0, block_->bytes());
  set_word(layout_.steps(), std::uint64_t{1});
  for (std::size_t slot = 0; slot < ports_.size(); ++slot) lay_out_absent(Slot(slot));
  return {};
}

void Words::lay_out_absent(Slot slot) {
  const PortSlot& slot_port = port(slot);
  set_word(port_word(slot, Part::Present), std::uint32_t{0});
  set_word(port_word(slot, Part::Count), std::uint64_t{0});
  for (std::size_t axis = 0; axis < slot_port.rank; ++axis) {
    set_word(port_word(slot, Part::Start, axis), std::uint64_t{0});
    set_word(port_word(slot, Part::Ext, axis), std::uint64_t{0});
  }
  // The planes of a field of no sites point at the words themselves, which nothing reads.
  for (std::size_t leaf = 0; leaf < slot_port.dim(); ++leaf) {
    set_word(port_word(slot, Part::Plane, leaf),
             slot_port.is_field() ? block_->address() : std::uint64_t{0});
  }
}

void Words::lay_out(const SlotWords& words, std::size_t leaf, Sample sample) {
  std::size_t at = words.leaves[leaf];
  switch (words.carriers[leaf]) {
    case Carrier::Int: return set_word(at, sample.as_int());
    case Carrier::Truth: return set_word(at, std::uint32_t{sample.as_bool()});
    case Carrier::Real64: return set_word(at, sample.as<double>());
    case Carrier::Real32: return set_word(at, static_cast<float>(sample.as<double>()));
    case Carrier::Bool64: return set_word(at, sample.as_bool() ? 1.0 : 0.0);
    case Carrier::Bool32: return set_word(at, sample.as_bool() ? 1.0F : 0.0F);
  }
}

Result<> Words::upload(Slot slot, const abi::PortInit& init) {
  if (!init.present()) {
    lay_out_absent(slot);
    return {};
  }
  const SlotWords& words = slots_[slot.index];
  set_word(words.present, std::uint32_t{1});
  if (!port(slot).is_field()) {
    for (std::size_t leaf = 0; leaf < words.carriers.size(); ++leaf) {
      lay_out(words, leaf, init.leaf(leaf));
    }
    return {};
  }
  const ArrayData* array = init.array();
  set_word(port_word(slot, Part::Count), std::uint64_t{init.count()});
  for (std::size_t axis = 0; axis < port(slot).rank; ++axis) {
    set_word(port_word(slot, Part::Start, axis), init.start(axis));
    set_word(port_word(slot, Part::Ext, axis), std::uint64_t{init.extent(axis)});
  }
  for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
    const Plane& plane = array->planes()[leaf];
    Address address = TRY(place_input(slot, leaf, plane));
    set_word(port_word(slot, Part::Plane, leaf), address);
    if (bounds_[slot.index][leaf].read) {
      bool within = is_within(bounds_[slot.index][leaf], plane, address, init.count());
      set_word(port_word(slot, Part::Bounded, leaf), std::uint32_t{within});
    }
  }
  return {};
}

bool Words::is_within(PlaneBound& bound, const Plane& plane, Address address, std::size_t count) {
  bool known =
      plane.size() > 0 && bound.known.data() == plane.data() && bound.known.size() == plane.size();
  if (!known) {
    bound.known = plane;
    bound.within = lower::in_span(
        std::span(reinterpret_cast<const std::int64_t*>(memory().base() + address), count),
        bound.span);
  }
  return bound.within;
}

Result<Address> Words::place_input(Slot slot, std::size_t leaf, const Plane& plane) {
  PlaneKind kind = value::plane_kind(port(slot).leaves[leaf], width_);
  if (plane.kind() == kind && plane.size() > 0) {
    if (std::optional<Address> in_place = memory().address_of(plane.data())) return *in_place;
  }
  Plane converted = plane.kind() == kind ? plane : plane.converted(kind);
  std::vector<BlockRef>& copies = inputs_[slot.index];
  copies.resize(port(slot).dim());
  BlockRef& copy = copies[leaf];
  if (!copy || copy->bytes() < converted.bytes()) copy = Block::allocate(converted.bytes());
  if (!copy) return base::fail("out of memory");
  std::memcpy(copy->data(), converted.data(), converted.bytes());
  return copy->address();
}

bool Words::reads_as_given(Slot slot) const {
  const std::vector<BlockRef>& copies = inputs_[slot.index];
  for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
    auto read = word<Address>(port_word(slot, Part::Plane, leaf));
    if (leaf < copies.size() && copies[leaf] && copies[leaf]->address() == read) return false;
  }
  return true;
}

void Words::note_written(Slot slot, std::size_t leaf, const Plane& plane) {
  // What a step wrote from a plane outside the span may lie in it, and is tested when it is read.
  PlaneBound& bound = bounds_[slot.index][leaf];
  if (bound.followed) {
    bound.known = plane;
    bound.within = word<std::uint32_t>(port_word(slot, Part::Spanned, leaf)) != 0;
    return;
  }
  if (bound.written_within && bound.within) bound.known = plane;
}

void Words::join_spans(const Block& share) {
  for (std::size_t slot = 0; slot < bounds_.size(); ++slot) {
    for (std::size_t leaf = 0; leaf < bounds_[slot].size(); ++leaf) {
      if (!bounds_[slot][leaf].followed) continue;
      std::size_t at = port_word(Slot(slot), Part::Spanned, leaf);
      std::uint32_t told = 0;
      std::memcpy(&told, share.data() + at_word(at), sizeof told);
      set_word(at, std::uint32_t{word<std::uint32_t>(at) != 0 && told != 0});
    }
  }
}

}  // namespace sorvel_jit::wasm
