#include "sorvel-jit/wasm/hand_over.h"

#include <algorithm>
#include <cstring>

namespace sorvel_jit::wasm {
namespace {

using lower::Ty;
using value::Leaf;
using value::PlaneKind;
using Part = lower::PortPart;

}  // namespace

HandOver::HandOver(const lower::Unit& unit, const Layout& layout, Words& words,
                   std::span<const PortSlot> ports, Width width, std::span<const Slot> carried)
    : layout_(layout),
      words_(words),
      ports_(ports),
      width_(width),
      carried_(carried),
      outputs_(ports.size()),
      output_sites_(ports.size()),
      wrote_given_(ports.size()),
      carried_planes_(ports.size()),
      given_planes_(ports.size()),
      answer_fiber_(unit.answer_fiber),
      answer_may_be_absent_(unit.present.has_value()) {}

std::size_t HandOver::sample_bytes(Leaf leaf) const {
  return value::element_bytes(value::plane_kind(leaf, width_));
}

std::size_t HandOver::widest_sample_bytes(const PortSlot& written) const {
  std::size_t widest = 0;
  for (Leaf leaf : written.leaves) widest = std::max(widest, sample_bytes(leaf));
  return widest;
}

std::vector<Address> HandOver::given_planes(Slot slot) const {
  std::vector<Address> planes;
  for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
    planes.push_back(words_.word<Address>(words_.port_word(slot, Part::Plane, leaf)));
  }
  return planes;
}

void HandOver::copy_given(Slot slot, const std::vector<BlockRef>& set, std::size_t sites) const {
  auto given = std::min<std::uint64_t>(
      words_.word<std::uint64_t>(words_.port_word(slot, Part::Count)), sites);
  std::vector<Address> planes = given_planes(slot);
  for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
    std::memcpy(set[leaf]->data(), memory().base() + planes[leaf],
                given * sample_bytes(port(slot).leaves[leaf]));
  }
}

Result<> HandOver::allocate_output(Slot slot, std::size_t sites, bool alone) {
  const PortSlot& written = port(slot);
  Buffers& outputs = outputs_[slot.index];
  const std::vector<BlockRef>* set =
      written.in_place && alone ? outputs.holding(given_planes(slot)) : nullptr;
  auto given_sites = words_.word<std::uint64_t>(words_.port_word(slot, Part::Count));
  wrote_given_[slot.index] =
      !set && written.in_place && alone && given_sites == sites && words_.reads_as_given(slot);
  if (wrote_given_[slot.index]) {
    output_sites_[slot.index] = sites;
    words_.set_word(words_.port_word(slot, Part::OutCount), std::uint64_t{sites});
    std::vector<Address> planes = given_planes(slot);
    for (std::size_t leaf = 0; leaf < written.dim(); ++leaf) {
      words_.set_word(words_.port_word(slot, Part::OutPlane, leaf), planes[leaf]);
    }
    return {};
  }
  if (!set) {
    set = outputs.next(written.dim(), sites * widest_sample_bytes(written));
    if (!set) return base::fail("out of memory");
    if (written.in_place) copy_given(slot, *set, sites);
  }
  output_sites_[slot.index] = sites;
  words_.set_word(words_.port_word(slot, Part::OutCount), std::uint64_t{sites});
  for (std::size_t leaf = 0; leaf < written.dim(); ++leaf) {
    words_.set_word(words_.port_word(slot, Part::OutPlane, leaf), (*set)[leaf]->address());
  }
  return {};
}

std::uint64_t HandOver::sites_written() const {
  std::uint64_t sites = 0;
  for (std::uint64_t written : output_sites_) sites += written;
  return sites;
}

bool HandOver::written_present(Slot slot) const {
  return words_.word<std::uint32_t>(words_.slot_words(slot).out_present) != 0;
}

Sample HandOver::written_leaf(Slot slot, std::size_t leaf) const {
  const SlotWords& words = words_.slot_words(slot);
  std::size_t at = words.written[leaf];
  switch (words.carriers[leaf]) {
    case Carrier::Int: return Sample::integer(words_.word<std::int64_t>(at));
    case Carrier::Truth: return Sample::boolean(words_.word<std::uint32_t>(at) != 0);
    case Carrier::Real64: return Sample::real(words_.word<double>(at));
    case Carrier::Real32: return Sample::real(words_.word<float>(at));
    case Carrier::Bool64: return Sample::boolean(words_.word<double>(at) != 0);
    case Carrier::Bool32: return Sample::boolean(words_.word<float>(at) != 0);
  }
  base::unreachable("a carrier");
}

void HandOver::read_written(Slot slot) {
  const SlotWords& words = words_.slot_words(slot);
  Carrier carrier = words.carriers[0];
  if (carrier == Carrier::Int || carrier == Carrier::Real64) {
    copy_words(slot, true);
  } else {
    words_.lay_out(words, 0, written_leaf(slot, 0));
  }
}

void HandOver::copy_words(Slot slot, bool to_read) {
  const SlotWords& words = words_.slot_words(slot);
  for (std::size_t leaf = 0; leaf < words.leaves.size(); ++leaf) {
    std::byte* read = words_.block().data() + at_word(words.leaves[leaf]);
    std::byte* written = words_.block().data() + at_word(words.written[leaf]);
    std::memcpy(to_read ? read : written, to_read ? written : read, sizeof(std::uint64_t));
  }
}

Value HandOver::take_field(Slot slot, const IndexSpace& box) {
  const PortSlot& written = port(slot);
  value::Planes planes;
  for (std::size_t leaf = 0; leaf < written.dim(); ++leaf) {
    planes.push_back(adopt(value::plane_kind(written.leaves[leaf], width_),
                           outputs_[slot.index].current()[leaf], box.count()));
    words_.note_written(slot, leaf, planes.back());
  }
  return abi::field_value(written.fiber, box, std::move(planes));
}

Value HandOver::take_answer(Scratch& scratch, SharedScratch& shared_scratch) {
  if (answer_may_be_absent_ && !words_.word<std::uint32_t>(layout_.answer_present())) {
    return Value::none();
  }
  value::Shape shape;
  value::Coords start;
  std::size_t sites = 1;
  for (std::size_t axis = 0; axis < layout_.answer_axes(); ++axis) {
    start.push_back(words_.word<std::int64_t>(layout_.answer_start(axis)));
    shape.push_back(
        std::max<std::int64_t>(words_.word<std::int64_t>(layout_.answer_extent(axis)), 0));
    sites *= shape.back();
  }
  value::Planes planes;
  std::vector<std::pair<Address, Plane>> taken;
  for (std::size_t leaf = 0; leaf < layout_.answer_leaves().size(); ++leaf) {
    planes.push_back(answer_plane(leaf, sites, taken, scratch, shared_scratch));
  }
  for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
    planes[leaf] = planes[leaf].converted(value::plane_kind(answer_fiber_->leaf_at(leaf), width_));
  }
  return Value::array(value::ArrayData::from_planes(std::move(shape), *answer_fiber_,
                                                    std::move(planes), std::move(start)));
}

Plane HandOver::answer_plane(std::size_t leaf, std::size_t sites,
                             std::vector<std::pair<Address, Plane>>& taken, Scratch& scratch,
                             SharedScratch& shared_scratch) {
  Ty ty = layout_.answer_leaves()[leaf];
  std::size_t at = layout_.answer_leaf(leaf);
  bool of_ints = ty == Ty::Int || ty == Ty::IntPlane;
  PlaneKind kind = value::plane_kind(of_ints ? Leaf::Int : Leaf::Real, width_);
  if (!lower::is_plane(ty)) {
    Sample sample = ty == Ty::Int          ? Sample::integer(words_.word<std::int64_t>(at))
                    : ty == Ty::Bool       ? Sample::boolean(words_.word<std::uint32_t>(at) != 0)
                    : width_ == Width::F32 ? Sample::real(words_.word<float>(at))
                                           : Sample::real(words_.word<double>(at));
    return Plane::filled(kind, 1, sample);
  }
  auto address = words_.word<Address>(at);
  for (const auto& [earlier, plane] : taken) {
    if (earlier == address) return plane;
  }
  Plane plane;
  BlockRef own = scratch.take(address);
  if (!own) own = shared_scratch.take(address);
  if (own) {
    plane = adopt(kind, std::move(own), sites);
  } else {
    plane = value::with_element(kind, [&]<class T>(T) {
      return Plane::copy_of(
          std::span(reinterpret_cast<const T*>(memory().base() + address), sites));
    });
  }
  taken.emplace_back(address, plane);
  return plane;
}

bool HandOver::carries_fields() const {
  return std::ranges::any_of(carried_, [&](Slot slot) { return port(slot).is_field(); });
}

bool HandOver::may_write_over_read(base::FunctionRef<bool(Slot)> alone) {
  for (Slot slot : carried_) {
    // A field written in place is written in the buffers that the run was readied with.
    if (!port(slot).is_field() || port(slot).in_place) continue;
    if (!alone(slot)) return false;
    for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
      auto read = words_.word<Address>(words_.port_word(slot, Part::Plane, leaf));
      if (!outputs_[slot.index].earlier(read)) return false;
    }
  }
  return true;
}

bool HandOver::read_written_planes() {
  for (Slot slot : carried_) {
    if (!port(slot).is_field() || port(slot).in_place) continue;
    std::vector<BlockRef>& planes = carried_planes_[slot.index];
    std::vector<Address>& given = given_planes_[slot.index];
    planes.resize(port(slot).dim());
    given.resize(port(slot).dim());
    std::size_t bytes = output_sites_[slot.index] * widest_sample_bytes(port(slot));
    for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
      BlockRef& plane = planes[leaf];
      if (!plane || plane->bytes() < bytes) plane = Block::allocate(bytes);
      if (!plane) return false;
    }
    for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
      std::size_t read = words_.port_word(slot, Part::Plane, leaf);
      std::size_t written = words_.port_word(slot, Part::OutPlane, leaf);
      given[leaf] = words_.word<Address>(read);
      words_.set_word(read, words_.word<Address>(written));
      words_.set_word(written, planes[leaf]->address());
    }
  }
  return true;
}

void HandOver::read_given_planes() {
  for (Slot slot : carried_) {
    const std::vector<Address>& given = given_planes_[slot.index];
    for (std::size_t leaf = 0; leaf < given.size(); ++leaf) {
      words_.set_word(words_.port_word(slot, Part::Plane, leaf), given[leaf]);
    }
  }
}

void HandOver::keep_carried_planes() {
  for (Slot slot : carried_) {
    // A field written over the planes given stays in them.
    if (!port(slot).is_field() || wrote_given_[slot.index]) continue;
    Buffers& outputs = outputs_[slot.index];
    for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
      auto last = words_.word<Address>(layout_.carried_plane(slot, leaf));
      if (last == outputs.current()[leaf]->address()) continue;
      BlockRef* earlier = outputs.earlier(last);
      outputs.exchange(leaf, earlier ? *earlier : carried_planes_[slot.index][leaf]);
      words_.set_word(words_.port_word(slot, Part::OutPlane, leaf), last);
    }
  }
}

}  // namespace sorvel_jit::wasm
