#include "sorvel-jit/wasm/generate.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "sorvel-jit/wasm/statements.h"
#include "sorvel/kernel/lower/step_counters.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {
namespace {

using lower::PortPart;
using lower::Ty;
using platform::wasm::Label;

/// A leaf of a carried state: the word that a step reads and the word that it writes, with the
/// load and the store of its carrier, and the locals that stand for the two words from the first
/// step to the last.
struct CarriedLeaf {
  std::uint64_t read;
  std::uint64_t written;
  Type type;
  Op load;
  Op store;
  Local held;
  Local next;
};

std::vector<CarriedLeaf> carried_leaves(Writer& writer, std::span<const Slot> carried) {
  std::vector<CarriedLeaf> leaves;
  for (Slot slot : carried) {
    const PortSlot& port = writer.unit.port(slot);
    if (port.is_field()) continue;
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
      // A single Bool is read as a u32 of 0 or 1.
      Ty ty = port.is_truth() ? Ty::Bool : lower::carrier(port.leaf(leaf));
      Type type = writer.type(ty);
      leaves.push_back({at_word(writer.layout.ports().of(slot, PortPart::Comp, leaf)),
                        at_word(writer.layout.ports().written(slot, leaf)), type,
                        writer.load_op(ty), writer.store_op(ty), writer.code.add_local(type),
                        writer.code.add_local(type)});
    }
  }
  return leaves;
}

/// Whether each followed plane of a carried field lies in its span, as a pair of words like a
/// leaf's: what the step reads (`Bounded`) and what it tells of the plane that it wrote
/// (`Spanned`), which the next step reads. So the choice between a loop that reads the span and
/// the checked one is made once a step, in the module.
std::vector<CarriedLeaf> carried_spans(Writer& writer, std::span<const Slot> carried) {
  std::vector<CarriedLeaf> spans;
  for (const lower::BoundedPlane& plane : writer.unit.bounded) {
    if (!plane.followed || std::ranges::find(carried, plane.slot) == carried.end()) continue;
    const auto& words = writer.layout.ports();
    spans.push_back({at_word(words.of(plane.slot, PortPart::Bounded, plane.leaf)),
                     at_word(words.of(plane.slot, PortPart::Spanned, plane.leaf)), Type::I32,
                     Op::I32Load, Op::I32Store, writer.code.add_local(Type::I32),
                     writer.code.add_local(Type::I32)});
  }
  return spans;
}

/// A plane of a carried field, whose steps write two buffers in turn, each reading the one that
/// the step before wrote: the plane that the first step reads, which the host gives only where the
/// run may write over it, and the buffer that it writes. Neither changes from step to step, so
/// that the optimiser sees the addresses of both once for the whole run. `last` is the one that
/// holds what the last step to complete wrote, which a step that fails leaves as the state.
struct CarriedPlane {
  Slot slot;
  std::size_t leaf;
  Local first;
  Local second;
  Local last;
};

std::vector<CarriedPlane> carried_planes(Writer& writer, std::span<const Slot> carried) {
  std::vector<CarriedPlane> planes;
  for (Slot slot : carried) {
    const PortSlot& port = writer.unit.port(slot);
    if (!port.is_field()) continue;
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
      platform::wasm::Function& code = writer.code;
      planes.push_back({slot, leaf, code.add_local(Type::I64), code.add_local(Type::I64),
                        code.add_local(Type::I64)});
    }
  }
  return planes;
}

/// Reads each carried field's two buffers from the run's words into locals.
void load_planes(Writer& writer, std::span<const CarriedPlane> planes) {
  platform::wasm::Function& code = writer.code;
  for (const CarriedPlane& plane : planes) {
    // A field written in place reads and writes one buffer at every step.
    bool in_place = writer.unit.port(plane.slot).in_place;
    writer.port_word(plane.slot, in_place ? PortPart::OutPlane : PortPart::Plane, plane.leaf,
                     Op::I64Load);
    code.set(plane.first);
    writer.port_word(plane.slot, PortPart::OutPlane, plane.leaf, Op::I64Load);
    code.set(plane.second);
    code.get(plane.first), code.set(plane.last);
  }
}

/// Reads the words of every field's box, as read and as written, into locals before the first
/// step, which the steps read in their place. Nothing in a run changes them, but a step that loaded
/// them afresh would give each site loop a bound that, as far as the optimiser sees, may change
/// from step to step, and it runs the neighbouring passes of no such loop side by side.
void load_boxes(Writer& writer) {
  for (std::size_t index = 0; index < writer.unit.ports.size(); ++index) {
    Slot slot(index);
    const PortSlot& port = writer.unit.port(slot);
    if (!port.is_field()) continue;
    std::vector<std::pair<PortPart, std::size_t>> words = {{PortPart::Count, 0},
                                                           {PortPart::OutCount, 0}};
    for (std::size_t axis = 0; port.boxed && axis < port.rank; ++axis) {
      words.emplace_back(PortPart::Start, axis);
      words.emplace_back(PortPart::Ext, axis);
    }
    for (auto [part, position] : words) {
      Local local = writer.code.add_local(Type::I64);
      writer.port_word(slot, part, position, Op::I64Load);
      writer.code.set(local);
      std::uint64_t word = at_word(writer.layout.ports().of(slot, part, position));
      writer.carried_words.emplace(word, std::pair(Op::I64Load, local));
    }
  }
}

/// Reads the buffers of each field written in place from the run's words into locals, which every
/// read and store of the field then takes its address from. Nothing in a run changes them, and the
/// optimiser, which then sees one address where a site loop reads a site and stores it, needs no
/// test that the two buffers lie apart before it runs the loop's passes side by side; were the
/// word loaded afresh after a store, it could be told nothing, and the test would find them one.
void hold_in_place_planes(Writer& writer) {
  for (std::size_t index = 0; index < writer.unit.ports.size(); ++index) {
    Slot slot(index);
    const PortSlot& port = writer.unit.port(slot);
    if (!port.is_field() || !port.in_place) continue;
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
      Local local = writer.code.add_local(Type::I64);
      writer.port_word(slot, PortPart::OutPlane, leaf, Op::I64Load);
      writer.code.set(local);
      std::uint64_t word = at_word(writer.layout.ports().of(slot, PortPart::OutPlane, leaf));
      writer.carried_words.emplace(word, std::pair(Op::I64Load, local));
    }
  }
}

/// Makes the step that follows read each carried field from the plane that the first step reads
/// and write the other buffer, or, where it is `turned`, the other way round.
void place_planes(Writer& writer, std::span<const CarriedPlane> planes, bool turned) {
  const Layout& layout = writer.layout;
  for (const CarriedPlane& plane : planes) {
    // A field written in place keeps one buffer, and so one region, at every step.
    if (writer.unit.port(plane.slot).in_place) continue;
    Local read = turned ? plane.second : plane.first;
    Local written = turned ? plane.first : plane.second;
    std::uint64_t read_word = at_word(layout.ports().of(plane.slot, PortPart::Plane, plane.leaf));
    std::uint64_t written_word =
        at_word(layout.ports().of(plane.slot, PortPart::OutPlane, plane.leaf));
    writer.carried_words.insert_or_assign(read_word, std::pair(Op::I64Load, read));
    writer.carried_words.insert_or_assign(written_word, std::pair(Op::I64Load, written));
    writer.regions.turn_port_planes(plane.slot, turned);
  }
}

/// Pushes the bits of the word in `local`, of `type`, as an integer of its width.
void push_bits(platform::wasm::Function& code, Local local, Type type) {
  code.get(local);
  if (type == Type::F64) code.op(Op::I64ReinterpretF64);
  if (type == Type::F32) code.op(Op::I32ReinterpretF32);
}

/// Pushes whether every leaf of the carried states was written what it holds, bit for bit.
void push_repeats(Writer& writer, std::span<const CarriedLeaf> leaves) {
  platform::wasm::Function& code = writer.code;
  code.i32(1);
  for (const CarriedLeaf& leaf : leaves) {
    push_bits(code, leaf.held, leaf.type);
    push_bits(code, leaf.next, leaf.type);
    bool wide = leaf.type == Type::F64 || leaf.type == Type::I64;
    code.op(wide ? Op::I64Eq : Op::I32Eq);
    code.op(Op::I32And);
  }
}

/// Leaves the states of the last step that completed, and their count, where the host finds them:
/// a carried field's as the address of the buffer that holds them.
void store_states(Writer& writer, std::span<const CarriedLeaf> leaves,
                  std::span<const CarriedLeaf> spans, std::span<const CarriedPlane> planes,
                  Local taken) {
  platform::wasm::Function& code = writer.code;
  for (const CarriedLeaf& span : spans) {
    code.get(writer.block), code.get(span.held), code.access(span.store, span.read, Regions::ports);
    code.get(writer.block), code.get(span.held);
    code.access(span.store, span.written, Regions::written);
  }
  for (const CarriedLeaf& leaf : leaves) {
    code.get(writer.block), code.get(leaf.held), code.access(leaf.store, leaf.read, Regions::ports);
    code.get(writer.block), code.get(leaf.held);
    code.access(leaf.store, leaf.written, Regions::written);
  }
  for (const CarriedPlane& plane : planes) {
    code.get(writer.block), code.get(plane.last);
    code.access(Op::I64Store, at_word(writer.layout.carried_plane(plane.slot, plane.leaf)),
                Regions::answer);
  }
  code.get(writer.block), code.get(taken);
  code.access(Op::I64Store, at_word(writer.layout.taken()), Regions::answer);
}

/// The locals of a run of many steps: the most steps that it takes, whether it stops at a step
/// that repeats what it reads, the steps that have completed, and the carried states.
struct StepLocals {
  Local steps;
  Local repeat;
  Local taken;
  std::vector<CarriedLeaf> leaves;
  std::vector<CarriedLeaf> spans;
  std::vector<CarriedPlane> planes;
};

/// Writes one step of the body, which reads the carried states that the one before wrote, and then
/// leaves the steps where it repeats what it read and the run asks that; else it makes what it
/// wrote what the next step reads, counts itself, and pushes whether the run takes another.
Result<> write_step(Writer& writer, Statements& statements, const StepLocals& locals, bool turned) {
  platform::wasm::Function& code = writer.code;
  place_planes(writer, locals.planes, turned);
  TRY(statements.write(writer.unit.body));
  code.get(locals.repeat);
  code.open(Op::If);
  push_repeats(writer, locals.leaves);
  code.br_if(writer.ending->steps);
  code.close();
  for (const CarriedLeaf& leaf : locals.leaves) code.get(leaf.next), code.set(leaf.held);
  for (const CarriedLeaf& span : locals.spans) code.get(span.next), code.set(span.held);
  for (const CarriedPlane& plane : locals.planes) {
    code.get(turned ? plane.first : plane.second), code.set(plane.last);
  }
  code.get(locals.taken), code.i64(1), code.op(Op::I64Add), code.set(locals.taken);
  code.get(locals.taken), code.get(locals.steps), code.op(Op::I64LtU);
  return {};
}

/// Pushes whether a counter `room` short of a limit of its carrier stays short of it, all in
/// unsigned words, after `steps` − 1 steps of `per_step` toward it and a ring's reach of `beyond`.
void push_short_of_limit(platform::wasm::Function& code, Local room, std::uint64_t per_step,
                         std::uint64_t beyond, Local steps) {
  code.get(room), code.i64(std::bit_cast<std::int64_t>(beyond)), code.op(Op::I64GeU);
  if (per_step == 0) return;
  code.get(steps), code.i64(1), code.op(Op::I64Sub);
  code.get(room), code.i64(std::bit_cast<std::int64_t>(beyond)), code.op(Op::I64Sub);
  code.i64(std::bit_cast<std::int64_t>(per_step)), code.op(Op::I64DivU);
  code.op(Op::I64LeU);
  code.op(Op::I32And);
}

/// Weighs once, before the first step, whether the rings of every counter among the carried states
/// are exact in each step that the run may take, from the values that the first step reads and the
/// count of steps, and lets the rings skip their checks where they all are: one test for the run,
/// on which the optimiser takes a loop of steps without them apart from one with them.
void prove_counters(Writer& writer, std::span<const Slot> carried,
                    std::span<const CarriedLeaf> leaves, Local steps) {
  platform::wasm::Function& code = writer.code;
  std::vector<lower::StepCounter> counters = lower::step_counters(writer.unit, carried);
  if (counters.empty()) return;
  Local room = code.add_local(Type::I64);
  Local exact = code.add_local(Type::I32);
  code.i32(1);
  for (const lower::StepCounter& counter : counters) {
    std::uint64_t word =
        at_word(writer.layout.ports().of(counter.slot, PortPart::Comp, counter.leaf));
    auto leaf = std::ranges::find(leaves, word, &CarriedLeaf::read);
    if (leaf == leaves.end()) base::unreachable("a counter is a carried leaf");
    if (counter.reached.greatest > 0) {
      code.i64(INT64_MAX), code.get(leaf->held), code.op(Op::I64Sub), code.set(room);
      push_short_of_limit(code, room, std::max<std::int64_t>(counter.moved.greatest, 0),
                          counter.reached.greatest, steps);
      code.op(Op::I32And);
    }
    if (counter.reached.least < 0) {
      code.get(leaf->held), code.i64(INT64_MIN), code.op(Op::I64Sub), code.set(room);
      push_short_of_limit(code, room, -std::min<std::int64_t>(counter.moved.least, 0),
                          0 - static_cast<std::uint64_t>(counter.reached.least), steps);
      code.op(Op::I32And);
    }
    for (lower::Reg ring : counter.rings) writer.exact_rings.emplace(ring, exact);
  }
  code.set(exact);
}

/// The body as a loop of as many steps as the run's words ask, each reading the single states
/// that the one before wrote from locals and writing its own to locals, so that the optimiser
/// keeps them in registers from step to step, and nothing is stored until the steps end, even
/// where a step may end the run early. A carried field's steps write two buffers in turn, so
/// nothing is copied from step to step: the loop holds two steps, one into each buffer, so that
/// each step's buffers stay where they are, and the host finds where the last step that completed
/// left its planes. It counts each step that completes, and stops short of a step that fails,
/// finds its guard false, or repeats what it reads where the run asks that (of its single states
/// alone); then it stores the single states that the last step to complete wrote and their count.
/// The local that it answers holds the code that the steps end with.
Result<Local> write_steps(Writer& writer, Statements& statements, std::span<const Slot> carried) {
  platform::wasm::Function& code = writer.code;
  const Layout& layout = writer.layout;
  StepLocals locals{code.add_local(Type::I64),      code.add_local(Type::I32),
                    code.add_local(Type::I64),      carried_leaves(writer, carried),
                    carried_spans(writer, carried), carried_planes(writer, carried)};
  Local ended = code.add_local(Type::I32);
  code.get(writer.block), code.access(Op::I64Load, at_word(layout.steps()), Regions::answer);
  code.set(locals.steps);
  code.get(writer.block), code.access(Op::I32Load, at_word(layout.repeat()), Regions::answer);
  code.set(locals.repeat);
  for (const std::vector<CarriedLeaf>* carried_words : {&locals.leaves, &locals.spans}) {
    for (const CarriedLeaf& leaf : *carried_words) {
      code.get(writer.block), code.access(leaf.load, leaf.read, Regions::ports);
      code.set(leaf.held);
      code.get(writer.block), code.access(leaf.load, leaf.written, Regions::written);
      code.set(leaf.next);
      writer.carried_words.emplace(leaf.read, std::pair(leaf.load, leaf.held));
      writer.carried_writes.emplace(leaf.written, leaf.next);
    }
  }
  prove_counters(writer, carried, locals.leaves, locals.steps);
  load_planes(writer, locals.planes);
  load_boxes(writer);
  statements.keep_across_steps(writer.unit.body);
  writer.ending = {code.open(Op::Block), ended};
  Label step = code.open(Op::Loop);
  TRY(write_step(writer, statements, locals, false));
  if (!locals.planes.empty()) {
    code.op(Op::I32Eqz);
    code.br_if(writer.ending->steps);
    TRY(write_step(writer, statements, locals, true));
  }
  code.br_if(step);
  code.close();
  code.close();
  writer.ending.reset();
  writer.exact_rings.clear();
  store_states(writer, locals.leaves, locals.spans, locals.planes, locals.taken);
  return ended;
}

}  // namespace

Result<platform::wasm::Bytes> generate(const lower::Unit& unit, const Layout& layout,
                                       const lower::SharedLoops& shared, PlaceTable place_table) {
  Writer writer(unit, layout, place_table);
  Expressions expressions(writer);
  Statements statements(writer, expressions);
  statements.share(unit.body, shared);
  // A run of many steps runs on one thread, and takes a module that shares nothing out.
  std::vector<Slot> carried =
      shared.statements.empty() ? lower::carried_states(unit) : std::vector<Slot>();
  std::optional<Local> ended;
  hold_in_place_planes(writer);
  if (carried.empty()) {
    TRY(statements.write(unit.body));
  } else {
    ended = TRY(write_steps(writer, statements, carried));
  }
  expressions.begin_statement();
  if (unit.answer) statements.store_answer(*unit.answer);
  if (unit.present) statements.answer_word(*unit.present, layout.answer_present(), Op::I32Store);
  if (ended) {
    writer.code.get(*ended);
  } else {
    writer.code.i32(0);
  }
  writer.module.add(std::string(run_export), std::move(writer.code));
  return writer.module.encode();
}

}  // namespace sorvel_jit::wasm
