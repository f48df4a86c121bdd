#include "sorvel-jit/wasm/generate.h"

#include "sorvel-jit/wasm/statements.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {
namespace {

using lower::PortPart;
using lower::Ty;
using platform::wasm::Label;

/// A leaf of a carried state: the word that a step reads and the word that it writes, with the
/// load and the store of its carrier.
struct CarriedLeaf {
  std::uint64_t read;
  std::uint64_t written;
  Op load;
  Op store;
  Local local;
};

std::vector<CarriedLeaf> carried_leaves(Writer& writer, std::span<const Slot> carried) {
  std::vector<CarriedLeaf> leaves;
  for (Slot slot : carried) {
    const PortSlot& port = writer.unit.port(slot);
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
      // A single Bool is read as a u32 of 0 or 1.
      Ty ty = port.is_truth() ? Ty::Bool : lower::carrier(port.leaf(leaf));
      leaves.push_back({at_word(writer.layout.ports().of(slot, PortPart::Comp, leaf)),
                        at_word(writer.layout.ports().written(slot, leaf)), writer.load_op(ty),
                        writer.store_op(ty), writer.code.add_local(writer.type(ty))});
    }
  }
  return leaves;
}

/// Pushes whether every leaf of the carried states was written what it holds, bit for bit.
void push_repeats(Writer& writer, std::span<const CarriedLeaf> leaves) {
  platform::wasm::Function& code = writer.code;
  code.i32(1);
  for (const CarriedLeaf& leaf : leaves) {
    code.get(writer.block), code.access(Op::I64Load, leaf.read, Regions::ports);
    code.get(writer.block), code.access(Op::I64Load, leaf.written, Regions::written);
    code.op(Op::I64Eq);
    code.op(Op::I32And);
  }
}

/// Makes the next step read what this one wrote, from its locals, and leaves it where the host
/// finds what the last step that completed wrote.
void read_written(Writer& writer, std::span<const CarriedLeaf> leaves) {
  platform::wasm::Function& code = writer.code;
  for (const CarriedLeaf& leaf : leaves) {
    code.get(writer.block);
    code.get(writer.block), code.access(leaf.load, leaf.written, Regions::written);
    code.tee(leaf.local);
    code.access(leaf.store, leaf.read, Regions::ports);
  }
}

/// The body as a loop of as many steps as the run's words ask, each reading the states that the
/// one before wrote from locals, so that the optimiser keeps them in registers from step to step
/// even where a step may end the run early. It counts each step that completes and makes its
/// writes what the states hold, and stops short of a step that fails, finds its guard false, or
/// repeats what it reads where the run asks that.
Result<> write_steps(Writer& writer, Statements& statements, std::span<const Slot> carried) {
  platform::wasm::Function& code = writer.code;
  const Layout& layout = writer.layout;
  Local steps = code.add_local(Type::I64);
  Local repeat = code.add_local(Type::I32);
  Local taken = code.add_local(Type::I64);
  code.get(writer.block), code.access(Op::I64Load, at_word(layout.steps()), Regions::answer);
  code.set(steps);
  code.get(writer.block), code.access(Op::I32Load, at_word(layout.repeat()), Regions::answer);
  code.set(repeat);
  std::vector<CarriedLeaf> leaves = carried_leaves(writer, carried);
  for (const CarriedLeaf& leaf : leaves) {
    code.get(writer.block), code.access(leaf.load, leaf.read, Regions::ports);
    code.set(leaf.local);
    writer.carried_words.emplace(leaf.read, std::pair(leaf.load, leaf.local));
  }
  Label done = code.open(Op::Block);
  Label step = code.open(Op::Loop);
  TRY(statements.write(writer.unit.body));
  code.get(repeat);
  code.open(Op::If);
  push_repeats(writer, leaves);
  code.br_if(done);
  code.close();
  read_written(writer, leaves);
  code.get(taken), code.i64(1), code.op(Op::I64Add), code.set(taken);
  code.get(writer.block), code.get(taken);
  code.access(Op::I64Store, at_word(layout.taken()), Regions::answer);
  code.get(taken), code.get(steps), code.op(Op::I64LtU);
  code.br_if(step);
  code.close();
  code.close();
  return {};
}

}  // namespace

std::vector<Slot> steps_carried(const lower::Unit& unit) {
  if (lower::holds<lower::stmt::Alloc>(unit.body)) return {};
  return lower::carried_states(unit);
}

Result<platform::wasm::Bytes> generate(const lower::Unit& unit, const Layout& layout,
                                       const lower::SharedLoops& shared, PlaceTable place_table) {
  Writer writer(unit, layout, place_table);
  Expressions expressions(writer);
  Statements statements(writer, expressions);
  statements.share(unit.body, shared);
  std::vector<Slot> carried = steps_carried(unit);
  if (carried.empty()) {
    TRY(statements.write(unit.body));
  } else {
    TRY(write_steps(writer, statements, carried));
  }
  expressions.begin_statement();
  if (unit.answer) statements.store_answer(*unit.answer);
  if (unit.present) statements.answer_word(*unit.present, layout.answer_present(), Op::I32Store);
  writer.code.i32(0);
  writer.module.add(std::string(run_export), std::move(writer.code));
  return writer.module.encode();
}

}  // namespace sorvel_jit::wasm
