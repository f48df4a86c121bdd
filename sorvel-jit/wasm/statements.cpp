#include "sorvel-jit/wasm/statements.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/match.h"
#include "sorvel-jit/wasm/imports.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {

using namespace lower;
using platform::wasm::Label;

Result<> Statements::write(const Block& block) {
  for (const Stmt& statement : block) {
    expressions_.begin_statement();
    expressions_.count_uses(statement);
    TRY(std::visit([&](const auto& form) { return compile(form); }, statement));
    if (&statement == guard_test_) end_a_run_of_no_parts();
  }
  return {};
}

/// A run of no parts only tests the guard: it ends here, where the guard holds.
void Statements::end_a_run_of_no_parts() {
  code_.get(writer_.parts), code_.op(Op::I64Eqz);
  code_.open(Op::If);
  code_.i32(0), code_.op(Op::Return);
  code_.close();
}

void Statements::guard(const std::optional<Ex>& guard) {
  if (guard) {
    expressions_.emit(*guard);
  } else {
    code_.i32(1);
  }
}

Result<> Statements::compile(const stmt::Let& let) {
  expressions_.emit(let.value);
  code_.set(writer_.reg(let.reg));
  if (is_plane(unit_.reg(let.reg).ty)) writer_.regions.hold(let.reg, writer_.regions.of(let.value));
  return {};
}

Result<> Statements::compile(const stmt::Assign& assign) {
  expressions_.emit(assign.value);
  code_.set(writer_.reg(assign.reg));
  return {};
}

Result<> Statements::compile(const stmt::Alloc& alloc) {
  if (auto kept = kept_planes_.find(&alloc); kept != kept_planes_.end()) {
    take_kept(alloc, kept->second);
    writer_.regions.hold(alloc.reg, writer_.regions.fresh());
    return {};
  }
  expressions_.emit(alloc.count);
  code_.i32(static_cast<std::int32_t>(writer_.log2_sample(unit_.reg(alloc.reg).ty)));
  code_.call(writer_.import(shared_planes_.contains(&alloc) ? shared_alloc : scratch_alloc));
  code_.tee(writer_.reg(alloc.reg));
  code_.op(Op::I64Eqz);
  writer_.fail_if(out_of_memory_code);
  // A shared plane lasts the run: another share may still read it.
  if (!shared_planes_.contains(&alloc)) allocated_.insert(alloc.reg);
  writer_.regions.hold(alloc.reg, writer_.regions.fresh());
  return {};
}

void Statements::take_kept(const stmt::Alloc& alloc, KeptPlane kept) {
  Local count = code_.add_local(Type::I64);
  expressions_.emit(alloc.count);
  code_.tee(count);
  // The room is counted one past the samples, so that none is a plane not yet taken, which the
  // first step takes at every count, none included. A count below 0 is too large unsigned, and
  // the host refuses it.
  code_.get(kept.room), code_.op(Op::I64GeU);
  code_.open(Op::If);
  code_.get(kept.address), code_.call(writer_.import(scratch_free));
  code_.get(count);
  code_.i32(static_cast<std::int32_t>(writer_.log2_sample(unit_.reg(alloc.reg).ty)));
  code_.call(writer_.import(scratch_alloc));
  code_.tee(kept.address);
  code_.op(Op::I64Eqz);
  writer_.fail_if(out_of_memory_code);
  code_.get(count), code_.i64(1), code_.op(Op::I64Add), code_.set(kept.room);
  code_.close();
  code_.get(kept.address), code_.set(writer_.reg(alloc.reg));
}

Result<> Statements::compile(const stmt::Free& free) {
  if (!allocated_.contains(free.reg)) return {};
  code_.get(writer_.reg(free.reg));
  code_.call(writer_.import(scratch_free));
  return {};
}

Result<> Statements::table(Reg reg, const Plane& samples) {
  Address address = TRY(writer_.place_table(samples));
  code_.i64(static_cast<std::int64_t>(address));
  code_.set(writer_.reg(reg));
  writer_.regions.hold(reg, writer_.regions.fresh());
  return {};
}

Result<> Statements::compile(const stmt::RealTable& reals) {
  return table(reals.reg, Plane::reals(value::Leaf::Real, unit_.realization.run, reals.values));
}

Result<> Statements::compile(const stmt::IntTable& ints) {
  return table(ints.reg, Plane::of(ints.values));
}

Result<> Statements::compile(const stmt::Store& store) {
  Ty plane = unit_.ty_of(store.plane);
  expressions_.address(store.plane, store.index, plane);
  expressions_.emit(store.value);
  code_.access(writer_.sample_store(plane), 0, writer_.regions.of(store.plane));
  return {};
}

Result<> Statements::compile(const stmt::Copy& copy) {
  Ty plane = unit_.ty_of(copy.destination);
  expressions_.emit(copy.destination);
  expressions_.address(copy.source, copy.offset, plane);
  expressions_.emit(copy.count);
  writer_.to_bytes(plane);
  code_.memory_copy();
  return {};
}

Result<> Statements::compile(const stmt::Check& check) {
  expressions_.emit(check.condition);
  code_.op(Op::I32Eqz);
  guard(check.guard);
  code_.op(Op::I32And);
  writer_.fail_if(to_code(check.code));
  return {};
}

Result<> Statements::compile(const stmt::Color& color) {
  code_.get(writer_.block), code_.i64(static_cast<std::int64_t>(at_word(writer_.layout.color())));
  code_.op(Op::I64Add);
  for (Ex operand : expressions(color)) {
    expressions_.emit(operand);
    if (writer_.single) code_.op(Op::F64PromoteF32);
  }
  code_.call(writer_.import(color_oklch));
  for (std::size_t k = 0; k < color.channels.size(); ++k) {
    code_.get(writer_.block);
    code_.access(Op::F64Load, at_word(writer_.layout.color() + k), Regions::answer);
    if (writer_.single) code_.op(Op::F32DemoteF64);
    code_.set(writer_.reg(color.channels[k]));
  }
  return {};
}

Result<> Statements::compile(const stmt::Return&) {
  writer_.end_with(guard_false);
  return {};
}

/// Pushes whether `op` overflows, of the operands in `x` and `y` and the wrapped answer in `r`.
void Statements::overflows(RingOp op, Local x, Local y, Local r) {
  switch (op) {
    case RingOp::Add:  // The answer's sign differs from both operands'.
      code_.get(x), code_.get(r), code_.op(Op::I64Xor);
      code_.get(y), code_.get(r), code_.op(Op::I64Xor);
      code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
      return;
    case RingOp::Sub:  // The operands' signs differ, and the answer's differs from x's.
      code_.get(x), code_.get(y), code_.op(Op::I64Xor);
      code_.get(x), code_.get(r), code_.op(Op::I64Xor);
      code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
      return;
    case RingOp::Mul: {
      // By −1 only the least Int overflows. By any other x but 0, r / x gives y back unless it
      // overflowed.
      code_.get(y), code_.i64(std::numeric_limits<std::int64_t>::min()), code_.op(Op::I64Eq);
      code_.get(r), writer_.safe_divisor(x), code_.op(Op::I64DivS), code_.get(y),
          code_.op(Op::I64Ne);
      code_.get(x), code_.op(Op::I64Eqz), code_.op(Op::I32Eqz), code_.op(Op::I32And);
      code_.get(x), code_.i64(-1), code_.op(Op::I64Eq);
      code_.op(Op::Select);
      return;
    }
  }
}

/// Pushes whether `op` overflows where one operand is the constant `c`, of the other operand in
/// `x`: a comparison of `x` with a bound, which leaves the answer a plain operation that the
/// compiler may turn into shifts and adds, and takes the test off the path that the answer leads.
void Statements::overflows_beside(RingOp op, std::int64_t c, bool c_is_left, Local x) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t greatest = std::numeric_limits<std::int64_t>::max();
  auto beyond = [&](Op compare, std::int64_t bound) {
    code_.get(x), code_.i64(bound), code_.op(compare);
  };
  switch (op) {
    case RingOp::Add:
      return c >= 0 ? beyond(Op::I64GtS, greatest - c) : beyond(Op::I64LtS, least - c);
    case RingOp::Sub:
      if (!c_is_left) {
        return c >= 0 ? beyond(Op::I64LtS, least + c) : beyond(Op::I64GtS, greatest + c);
      }
      // c − x, which leaves the Ints where x is below c − greatest or, for a negative c, above
      // c − least.
      return c >= 0 ? beyond(Op::I64LtS, c - greatest) : beyond(Op::I64GtS, c + greatest + 1);
    case RingOp::Mul:
      if (c == 0 || c == 1) return code_.i32(0);
      if (c == -1) return beyond(Op::I64Eq, least);
      // The quotients round toward zero, which keeps each bound inside the span that fits.
      beyond(c > 0 ? Op::I64GtS : Op::I64LtS, greatest / c);
      beyond(c > 0 ? Op::I64LtS : Op::I64GtS, least / c);
      code_.op(Op::I32Or);
      return;
  }
}

Result<> Statements::compile(const stmt::Ring& ring) {
  Local x = expressions_.emit_local(ring.left);
  Local y = expressions_.emit_local(ring.right);
  Local r = writer_.temporary(Type::I64);
  code_.get(x), code_.get(y), code_.op(expressions_.binary_op(plain(ring.op))), code_.set(r);
  // A ring that a run has shown exact before its first step is tested behind a branch of its
  // own, which the optimiser takes out of the loop of steps.
  auto exact = writer_.exact_rings.find(ring.reg);
  bool weighed = exact != writer_.exact_rings.end();
  if (weighed) code_.get(exact->second), code_.op(Op::I32Eqz), code_.open(Op::If);
  if (auto right = unit_.exprs.as<ex::I>(ring.right)) {
    overflows_beside(ring.op, right->value, false, x);
  } else if (auto left = unit_.exprs.as<ex::I>(ring.left)) {
    overflows_beside(ring.op, left->value, true, y);
  } else {
    overflows(ring.op, x, y, r);
  }
  guard(ring.guard);
  code_.op(Op::I32And);
  if (writer_.raised) {
    // A first run that goes on past an overflow takes the Int that the exact answer leaves
    // toward, which lies in every range that the answer was known to lie in.
    Local over = writer_.temporary(Type::I32);
    code_.tee(over);
    writer_.fail_if(to_code(ring.code));
    overflow_limit(ring.op, x, y);
    code_.get(r), code_.get(over), code_.op(Op::Select), code_.set(r);
  } else {
    writer_.fail_if(to_code(ring.code));
  }
  if (weighed) code_.close();
  code_.get(r);
  code_.set(writer_.reg(ring.reg));
  return {};
}

void Statements::overflow_limit(RingOp op, Local x, Local y) {
  // The greatest Int where the sign below is 0, and the least where it is 1.
  code_.i64(std::numeric_limits<std::int64_t>::max());
  code_.get(x);
  if (op == RingOp::Mul) code_.get(y), code_.op(Op::I64Xor);
  code_.i64(63), code_.op(Op::I64ShrS), code_.op(Op::I64Xor);
}

Result<> Statements::compile(const stmt::Floor& floor) {
  Local whole = writer_.temporary(writer_.real());
  Local fits = writer_.temporary(Type::I32);
  expressions_.emit(floor.value);
  code_.op(writer_.at_width(Op::F64Floor));
  code_.set(whole);
  code_.get(whole), writer_.real_constant(-0x1p63), code_.op(writer_.at_width(Op::F64Ge));
  code_.get(whole), writer_.real_constant(0x1p63), code_.op(writer_.at_width(Op::F64Lt));
  code_.op(Op::I32And), code_.set(fits);
  code_.get(fits), code_.op(Op::I32Eqz);
  guard(floor.guard);
  code_.op(Op::I32And);
  writer_.fail_if(to_code(FailCode::FloorRange));
  // Unguarded, the check has left the module wherever the whole number does not fit, so the plain
  // conversion is exact. A first run that raises a flag in place of leaving converts 0 where the
  // number does not fit, so that its conversion is as plain; a false guard reaches it with any
  // number, which saturates and gives 0.
  if (!floor.guard && writer_.raised) {
    code_.get(whole), writer_.real_constant(0.0), code_.get(fits), code_.op(Op::Select);
  } else {
    code_.get(whole);
  }
  if (!floor.guard) {
    code_.op(writer_.single ? Op::I64TruncF32S : Op::I64TruncF64S);
  } else {
    code_.op(writer_.single ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
    code_.i64(0), code_.get(fits), code_.op(Op::Select);
  }
  code_.set(writer_.reg(floor.reg));
  return {};
}

Result<> Statements::compile(const stmt::PortSet& set) {
  const PortSlot& port = unit_.port(set.slot);
  // Whether a write is present, and whether what it stored lies in a span, have words of their
  // own; a leaf of a single value is written to its leaf's word as written.
  bool own_word = set.part == PortPart::OutPresent || set.part == PortPart::Spanned;
  std::uint64_t word =
      at_word(own_word ? writer_.layout.ports().of(set.slot, set.part, set.component)
                       : writer_.layout.ports().written(set.slot, set.component));
  auto carried = writer_.carried_writes.find(word);
  if (carried == writer_.carried_writes.end()) code_.get(writer_.block);
  expressions_.emit(set.value);
  Ty ty = unit_.ty_of(set.value);
  if (set.part == PortPart::Scalar && port.is_truth()) {
    writer_.to_truth();
    ty = Ty::Bool;
  }
  if (carried != writer_.carried_writes.end()) {
    code_.set(carried->second);
  } else {
    code_.access(writer_.store_op(ty), word, Regions::written);
  }
  return {};
}

Result<> Statements::compile(const stmt::OutStore& store) {
  value::Leaf leaf = unit_.port(store.slot).leaf(store.component);
  Region region = writer_.regions.of_port_plane(store.slot, store.component, true);
  writer_.port_word(store.slot, PortPart::OutPlane, store.component, Op::I64Load);
  expressions_.emit(store.index);
  if (leaf == value::Leaf::Bool) {
    code_.op(Op::I64Add);
    expressions_.emit(store.value);
    writer_.to_truth();
    code_.access(Op::I32Store8, 0, region);
    return {};
  }
  Ty plane = plane_of(carrier(leaf));
  writer_.to_bytes(plane);
  code_.op(Op::I64Add);
  expressions_.emit(store.value);
  code_.access(writer_.sample_store(plane), 0, region);
  return {};
}

Result<> Statements::compile(const stmt::OutCopy& copy) {
  writer_.port_word(copy.slot, PortPart::OutPlane, copy.component, Op::I64Load);
  expressions_.emit(copy.source);
  expressions_.emit(copy.count);
  writer_.to_bytes(unit_.ty_of(copy.source));
  code_.memory_copy();
  return {};
}

void Statements::share(const Block& body, const SharedLoops& shared) {
  for (std::size_t place = 0; place < shared.statements.size(); ++place) {
    shared_.emplace(&shared_loop(body, shared.statements[place]),
                    SharedLoop{place, shared.share_blocks[place], shared.waits[place],
                               shared.waits_before[place]});
  }
  for (const LoopPlace& place : shared.shared_planes) {
    shared_planes_.insert(&shared_plane(body, place));
  }
  if (shared.guard_test) guard_test_ = &body[*shared.guard_test];
}

void Statements::keep_across_steps(const Block& body) {
  for (const Stmt& statement : body) {
    if (statement.as<stmt::For>() || statement.as<stmt::Loop>()) continue;
    if (const auto* alloc = statement.as<stmt::Alloc>()) {
      kept_planes_.emplace(alloc,
                           KeptPlane{code_.add_local(Type::I64), code_.add_local(Type::I64)});
    }
    for (const Block* inner : lower::blocks(statement)) keep_across_steps(*inner);
  }
}

void Statements::set_stage(std::size_t stage) {
  code_.get(writer_.block);
  code_.i64(static_cast<std::int64_t>(stage));
  code_.access(Op::I64Store, at_word(writer_.layout.stage()), Regions::answer);
}

/// The host gives the share's bounds, so that the optimiser finds no division of the loop's length
/// to rebuild the addresses of a pass from. It gives them as offsets from the loop's first pass, in
/// blocks, clamped to the loop's length: so a pass's site is the first pass's plus a term that the
/// addresses of every pass share, the optimiser still sees their range, and a share's length is a
/// multiple of the block, but for the share that takes the shorter last block of a fold's parts.
void Statements::take_share(Local lower, Local upper, std::uint64_t block) {
  auto by_block = [&](Op op) {
    if (block == 1) return;
    code_.i64(static_cast<std::int64_t>(block));
    code_.op(op);
  };
  Local first = code_.add_local(Type::I64);
  Local blocks = code_.add_local(Type::I64);
  code_.get(lower), code_.set(first);
  // A block of more passes than vector lanes is that of a fold's part, and the last may be
  // shorter: blocks = (upper - first + block - 1) / block, and both bounds at most the loop's end.
  bool shorter_last = block > largest_share_block;
  code_.get(upper), code_.get(first), code_.op(Op::I64Sub);
  if (shorter_last) code_.i64(static_cast<std::int64_t>(block - 1)), code_.op(Op::I64Add);
  by_block(Op::I64DivS);
  code_.set(blocks);
  Local end = code_.add_local(Type::I64);
  code_.get(upper), code_.set(end);
  platform::wasm::Import start = writer_.import(share_start);
  // lower = first + block * min(share_start(0, blocks, part, parts), blocks), the minimum taken
  // unsigned so that the optimiser knows the start to lie within the loop on both sides
  code_.i64(0), code_.get(blocks), code_.get(writer_.part), code_.get(writer_.parts);
  code_.call(start), code_.tee(lower);
  code_.get(blocks), code_.get(lower), code_.get(blocks), code_.op(Op::I64LtU);
  code_.op(Op::Select);
  by_block(Op::I64Mul);
  code_.get(first), code_.op(Op::I64Add), code_.set(lower);
  // upper = first + block * min(share_start(0, blocks, part + 1, parts), blocks)
  code_.i64(0), code_.get(blocks), code_.get(writer_.part), code_.i64(1), code_.op(Op::I64Add);
  code_.get(writer_.parts), code_.call(start), code_.tee(upper);
  code_.get(blocks), code_.get(upper), code_.get(blocks), code_.op(Op::I64LtS);
  code_.op(Op::Select);
  by_block(Op::I64Mul);
  code_.get(first), code_.op(Op::I64Add), code_.set(upper);
  if (!shorter_last) return;
  for (Local bound : {lower, upper}) {
    code_.get(bound), code_.get(end), code_.get(bound), code_.get(end), code_.op(Op::I64LtS);
    code_.op(Op::Select), code_.set(bound);
  }
}

Result<> Statements::compile(const stmt::For& loop) {
  Local variable = writer_.reg(loop.variable);
  expressions_.emit(loop.lower);
  code_.set(variable);
  Local upper = code_.add_local(Type::I64);
  expressions_.emit(loop.upper);
  code_.set(upper);
  auto shared = shared_.find(&loop);
  if (shared == shared_.end()) return passes(loop, variable, upper);
  set_stage(2 * shared->second.place + 1);
  if (shared->second.waits_before) wait_for_shares();
  take_share(variable, upper, shared->second.block);
  TRY(passes(loop, variable, upper));
  set_stage(2 * shared->second.place + 2);
  if (shared->second.waits) wait_for_shares();
  return {};
}

/// Where another share ended before it filled its part, as where it failed, this one ends as
/// well, at a later stage than that share's ending, which the run reports.
void Statements::wait_for_shares() {
  code_.call(writer_.import(share_wait));
  code_.op(Op::I32Eqz);
  writer_.fail_if(static_cast<std::uint32_t>(guard_false));
}

Result<> Statements::passes(const stmt::For& loop, Local variable, Local upper) {
  if (loop.flagged && !writer_.raised) return flagged_passes(loop, variable, upper);
  return plain_passes(loop, variable, upper);
}

/// The first run has no exit but the loop's own, so the optimiser may run its passes side by side;
/// it stores only to planes that it does not read, so the run again, from the registers as they
/// were, takes the passes that the first one took, and fails at the first that fails.
Result<> Statements::flagged_passes(const stmt::For& loop, Local variable, Local upper) {
  Local first = code_.add_local(Type::I64);
  code_.get(variable), code_.set(first);
  std::vector<std::pair<Local, Local>> kept;
  for (lower::Reg reg : loop.flagged->restored) {
    Local local = writer_.reg(reg);
    Local copy = code_.add_local(writer_.type(unit_.reg(reg).ty));
    code_.get(local), code_.set(copy);
    kept.emplace_back(local, copy);
  }
  Local raised = code_.add_local(Type::I32);
  code_.i32(0), code_.set(raised);
  writer_.raised = raised;
  Result<> first_run = plain_passes(loop, variable, upper);
  writer_.raised.reset();
  TRY(first_run);
  code_.get(raised);
  code_.open(Op::If);
  for (auto [local, copy] : kept) code_.get(copy), code_.set(local);
  code_.get(first), code_.set(variable);
  TRY(plain_passes(loop, variable, upper));
  code_.close();
  return {};
}

Result<> Statements::plain_passes(const stmt::For& loop, Local variable, Local upper) {
  Label done = code_.open(Op::Block);
  Label again = code_.open(Op::Loop);
  code_.get(variable), code_.get(upper), code_.op(Op::I64GeS), code_.br_if(done);
  TRY(write(loop.body));
  code_.get(variable), code_.i64(1), code_.op(Op::I64Add), code_.set(variable);
  code_.br(again);
  code_.close(), code_.close();
  return {};
}

Result<> Statements::compile(const stmt::Loop& loop) {
  Label done = code_.open(Op::Block);
  Label again = code_.open(Op::Loop);
  breaks_.push_back(done);
  TRY(write(loop.body));
  breaks_.pop_back();
  code_.br(again);
  code_.close(), code_.close();
  return {};
}

Result<> Statements::compile(const stmt::Break&) {
  code_.br(breaks_.back());
  return {};
}

Result<> Statements::compile(const stmt::If& branch) {
  expressions_.emit(branch.condition);
  code_.open(Op::If);
  TRY(write(branch.then));
  if (!branch.otherwise.empty()) {
    code_.op(Op::Else);
    TRY(write(branch.otherwise));
  }
  code_.close();
  return {};
}

void Statements::answer_word(Ex value, std::size_t word, Op store) {
  code_.get(writer_.block);
  expressions_.emit(value);
  code_.access(store, at_word(word), Regions::answer);
}

void Statements::store_answer(const Val& answer) {
  std::size_t leaf = 0;
  auto store_leaf = [&](Ex value) {
    answer_word(value, writer_.layout.answer_leaf(leaf++), writer_.store_op(unit_.ty_of(value)));
  };
  base::match(
      answer,
      [&](const val::Comps& comps) {
        for (Ex component : comps.components) store_leaf(component);
      },
      [&](const val::Field& field) {
        for (Ex plane : field.planes) store_leaf(plane);
        for (std::size_t axis = 0; axis < field.box.size(); ++axis) {
          answer_word(field.box[axis].start, writer_.layout.answer_start(axis), Op::I64Store);
          answer_word(field.box[axis].extent, writer_.layout.answer_extent(axis), Op::I64Store);
        }
      },
      [&](const auto& single) { store_leaf(single.value); });
}

}  // namespace sorvel_jit::wasm
