#include "sorvel/kernel/bytecode/machine.h"

#include "sorvel/kernel/lower/sample_bounds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace sorvel::kernel::bytecode {
namespace {

using lower::Slot;
using lower::Ty;
using value::Leaf;
using value::Plane;
using value::Sample;

/// What the planes of an absent field point at.
constexpr Word no_sites = 0;

Sample sample_of(Word word, Ty ty) {
  if (ty == Ty::Real) return Sample::real(std::bit_cast<double>(word));
  return ty == Ty::Int ? Sample::integer(static_cast<std::int64_t>(word)) : Sample::boolean(word);
}

}  // namespace

Machine::Machine(const Program& program)
    : program_(&program),
      registers_(program.registers),
      port_words_(program.port_words.size()),
      converted_(program.ports.size()) {
  for (std::size_t slot = 0; slot < program.ports.size(); ++slot) {
    converted_[slot].resize(program.ports[slot].dim());
    bind_absent(Slot(slot));
  }
}

void Machine::lay_out(Slot slot, std::size_t leaf, Sample sample) {
  const lower::PortSlot& port = program_->ports[slot.index];
  Word& word = port_word(slot, Part::Comp, leaf);
  if (port.leaves[leaf] == Leaf::Int) {
    word = sample.as_int();
  } else if (port.is_truth()) {
    word = sample.as_bool();
  } else if (port.leaves[leaf] == Leaf::Bool) {
    word = std::bit_cast<Word>(sample.as_bool() ? 1.0 : 0.0);
  } else {
    bool single = program_->width == spec::Width::F32;
    word = std::bit_cast<Word>(single ? sample.as<float>() : sample.as<double>());
  }
}

void Machine::bind(Slot slot, Sample value) {
  port_word(slot, Part::Present) = true;
  lay_out(slot, 0, value);
}

void Machine::bind(Slot slot, const value::ArrayData& value) {
  const lower::PortSlot& port = program_->ports[slot.index];
  const value::Planes& planes = value.planes();
  if (planes.size() != port.dim() || value.shape().size() != port.rank) {
    base::unreachable("a port is given a value of its own rank and leaves");
  }
  port_word(slot, Part::Present) = true;
  if (!port.is_field()) {
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf)
      lay_out(slot, leaf, planes[leaf].sample(0));
    return;
  }

  Word sites = 1;
  for (std::size_t axis = 0; axis < port.rank; ++axis) {
    port_word(slot, Part::Start, axis) = value.start().empty() ? 0 : value.start()[axis];
    sites *= port_word(slot, Part::Ext, axis) = value.shape()[axis];
  }
  port_word(slot, Part::Count) = sites;
  for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
    value::PlaneKind kind = value::plane_kind(port.leaves[leaf], program_->width);
    bool borrowed = planes[leaf].kind() == kind;
    Plane& copy = converted_[slot.index][leaf];
    copy = borrowed ? Plane() : planes[leaf].converted(kind);
    port_word(slot, Part::Plane, leaf) =
        std::bit_cast<Word>((borrowed ? planes[leaf] : copy).data());
  }
  for (const lower::BoundedPlane& plane : program_->bounded) {
    if (plane.slot != slot) continue;
    const Plane& samples = planes[plane.leaf];
    if (samples.kind() != value::PlaneKind::I64) {
      port_word(slot, Part::Bounded, plane.leaf) = false;
      continue;
    }
    std::span<const std::int64_t> all = samples.elements<std::int64_t>();
    port_word(slot, Part::Bounded, plane.leaf) =
        lower::in_span(all.first(std::min<std::size_t>(all.size(), sites)), plane.span);
  }
}

void Machine::bind_absent(Slot slot) {
  const lower::PortSlot& port = program_->ports[slot.index];
  port_word(slot, Part::Present) = false;
  port_word(slot, Part::Count) = 0;
  for (std::size_t axis = 0; axis < port.rank; ++axis) {
    port_word(slot, Part::Start, axis) = 0;
    port_word(slot, Part::Ext, axis) = 0;
  }
  for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
    port_word(slot, Part::Plane, leaf) = port.is_field() ? std::bit_cast<Word>(&no_sites) : 0;
  }
}

void Machine::bind_output(Slot slot, std::span<Plane> planes) {
  const lower::PortSlot& port = program_->ports[slot.index];
  if (planes.size() != port.dim()) base::unreachable("a written field has a buffer for each leaf");
  port_word(slot, Part::OutCount) = planes.empty() ? 0 : planes[0].size();
  for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
    Plane& plane = planes[leaf];
    if (plane.kind() != value::plane_kind(port.leaves[leaf], program_->width) ||
        plane.size() != planes[0].size()) {
      base::unreachable("the buffers of a written field have one size, and its leaves' kinds");
    }
    port_word(slot, Part::OutPlane, leaf) = value::with_element(
        plane.kind(), [&]<class T>(T) { return std::bit_cast<Word>(plane.writable<T>().data()); });
  }
}

bool Machine::written_present(Slot slot) const {
  return !program_->ports[slot.index].optional ||
         port_words_[program_->port_words.of(slot, Part::OutPresent)];
}

Sample Machine::written(Slot slot, std::size_t leaf) const {
  const lower::PortSlot& port = program_->ports[slot.index];
  Word word = port_words_[program_->port_words.written(slot, leaf)];
  switch (port.leaves[leaf]) {
    case Leaf::Real: return Sample::real(std::bit_cast<double>(word));
    case Leaf::Int: return Sample::integer(static_cast<std::int64_t>(word));
    case Leaf::Bool:
      // A truth port is written as a truth, and a Bool leaf of any other port as a Real.
      return Sample::boolean(port.is_truth() ? word != 0 : sample_of(word, Ty::Real).as_bool());
  }
  std::unreachable();
}

Plane Machine::answer_plane(AnswerRegisters::Leaf leaf, std::size_t sites) {
  Word word = registers_[leaf.reg];
  bool of_ints = leaf.ty == Ty::Int || leaf.ty == Ty::IntPlane;
  value::PlaneKind kind = value::plane_kind(of_ints ? Leaf::Int : Leaf::Real, program_->width);
  if (!lower::is_plane(leaf.ty)) return Plane::filled(kind, 1, sample_of(word, leaf.ty));

  const auto* samples = std::bit_cast<const void*>(word);
  if (std::optional<Plane> own = scratch_.take(samples, sites)) return *std::move(own);
  if (std::optional<Plane> own = shared_scratch_.take(samples, sites)) return *std::move(own);
  return value::with_element(kind, [&]<class T>(T) {
    return Plane::copy_of(std::span(static_cast<const T*>(samples), sites));
  });
}

std::optional<value::ArrayData> Machine::take_answer() {
  const AnswerRegisters& answer = program_->answer;
  if (answer.present && !registers_[*answer.present]) return std::nullopt;

  value::Shape shape;
  value::Coords start;
  std::size_t sites = 1;
  for (AnswerRegisters::Axis axis : answer.box) {
    start.push_back(static_cast<std::int64_t>(registers_[axis.start]));
    shape.push_back(std::max<std::int64_t>(static_cast<std::int64_t>(registers_[axis.extent]), 0));
    sites *= shape.back();
  }

  // A plane that is named twice is copied from the one taken first, so none is converted until all
  // have been read.
  value::Planes planes;
  for (AnswerRegisters::Leaf leaf : answer.leaves) planes.push_back(answer_plane(leaf, sites));
  const value::Elem& fiber = *program_->answer_fiber;
  for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
    planes[leaf] = planes[leaf].converted(value::plane_kind(fiber.leaf_at(leaf), program_->width));
  }
  return value::ArrayData::from_planes(std::move(shape), fiber, std::move(planes),
                                       std::move(start));
}

Result<Ending, std::uint32_t> Machine::run() {
  shared_scratch_.release_all();
  RunShare whole{.planes = &shared_scratch_};
  Result<Ending, std::uint32_t> ending =
      interpret(*program_, registers_.data(), port_words_.data(), scratch_, whole);
  instructions_ = whole.instructions;
  return ending;
}

std::uint64_t Machine::run_steps(std::uint64_t most, bool until_repeat) {
  if (most == 0) return 0;
  shared_scratch_.release_all();
  ready_spares();
  RunShare whole{.planes = &shared_scratch_};
  StepRun steps{.most = most, .until_repeat = until_repeat};
  interpret_steps(*program_, registers_.data(), port_words_.data(), scratch_, whole, steps);
  for (const StepCode::State& state : program_->steps.states) {
    port_words_[state.read] = port_words_[state.written] = registers_[state.held];
  }
  keep_last_planes(planes_read_, steps.completed);
  if (steps.completed > 0) instructions_ = steps.instructions;
  return steps.completed;
}

void Machine::ready_spares() {
  const std::vector<StepCode::Plane>& planes = program_->steps.planes;
  spares_.resize(planes.size());
  planes_read_.resize(planes.size());
  for (std::size_t index = 0; index < planes.size(); ++index) {
    const StepCode::Plane& plane = planes[index];
    value::PlaneKind kind =
        value::plane_kind(program_->ports[plane.slot.index].leaves[plane.leaf], program_->width);
    auto sites = static_cast<std::size_t>(port_word(plane.slot, Part::OutCount));
    Plane& spare = spares_[index];
    if (spare.kind() != kind || spare.size() != sites) spare = Plane::uninitialized(kind, sites);
    registers_[plane.spare] = value::with_element(
        kind, [&]<class T>(T) { return std::bit_cast<Word>(spare.writable<T>().data()); });
    planes_read_[index] = port_words_[plane.read];
  }
}

void Machine::keep_last_planes(std::span<const Word> read, std::uint64_t completed) {
  const std::vector<StepCode::Plane>& planes = program_->steps.planes;
  for (std::size_t index = 0; index < planes.size(); ++index) {
    const StepCode::Plane& plane = planes[index];
    Word last = port_words_[plane.read];
    port_words_[plane.read] = read[index];
    // The host's buffer is the one of the two in turn that is not the spare.
    Word& buffer = port_words_[plane.written];
    if (buffer == std::bit_cast<Word>(spares_[index].data())) buffer = registers_[plane.spare];
    if (completed == 0 || buffer == last) continue;
    std::memcpy(std::bit_cast<void*>(buffer), std::bit_cast<const void*>(last),
                spares_[index].bytes());
  }
}

Result<Ending, std::uint32_t> Machine::test_guard() {
  RunShare none{.shares = 0, .planes = &shared_scratch_};
  return interpret(*program_, registers_.data(), port_words_.data(), scratch_, none);
}

void Machine::ready_shares(std::size_t shares) {
  shared_scratch_.release_all();
  while (shares_.size() + 1 < shares) shares_.emplace_back();
  for (std::size_t share = 1; share < shares; ++share) {
    shares_[share - 1].registers = registers_;
    shares_[share - 1].port_words = port_words_;
  }
}

Machine::ShareEnding Machine::run_share(std::size_t share, std::size_t shares) {
  RunShare taken{.share = share, .shares = shares, .planes = &shared_scratch_};
  if (share == 0) {
    auto ending = interpret(*program_, registers_.data(), port_words_.data(), scratch_, taken);
    return {ending, taken.stage, taken.instructions};
  }
  ShareSpace& space = shares_[share - 1];
  auto ending =
      interpret(*program_, space.registers.data(), space.port_words.data(), space.scratch, taken);
  return {ending, taken.stage, taken.instructions};
}

}  // namespace sorvel::kernel::bytecode
