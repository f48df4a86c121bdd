#include "sorvel/kernel/bytecode/compiler.h"

#include <bit>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/match.h"
#include "base/scope.h"
#include "platform/os/pool.h"
#include "sorvel/kernel/bytecode/assembler.h"
#include "sorvel/kernel/bytecode/passes.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/bytecode/steps.h"
#include "sorvel/kernel/lower/carried_states.h"
#include "sorvel/kernel/lower/make_serial.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::bytecode {
namespace {

using namespace lower;

static_assert(counterpart(Op::FLt, BOp::Or, BOp::Lt) == Op::Or);
static_assert(counterpart(Op::IToF, Cv::FToB, Cv::IToF) == Op::FToB);

constexpr std::pair<BOp, BOp> opposite_comparisons[] = {
    {BOp::ILt, BOp::IGe}, {BOp::ILe, BOp::IGt}, {BOp::IEq, BOp::INe}};

/// Finds the registers that are assigned in a block inside the one that defines them. Only these
/// need a place of their own: any other is just a name for the value that it was last given.
class VariableFinder {
 public:
  explicit VariableFinder(const Unit& unit)
      : is_variable(unit.registers.size()), defined_in_(unit.registers.size()) {
    visit(unit.body);
  }

  std::vector<bool> is_variable;  ///< By register.

 private:
  void visit(const Block& block) {
    for (const Stmt& statement : block) {
      const auto* ring = statement.as<stmt::Ring>();
      bool assigns = statement.as<stmt::Assign>() || (ring && !ring->declare);
      for (Reg reg : written(statement)) {
        if (!assigns) defined_in_[reg.index] = &block;
        if (defined_in_[reg.index] != &block) is_variable[reg.index] = true;
      }
      for (const Block* inner : blocks(statement)) visit(*inner);
    }
  }

  std::vector<const Block*> defined_in_;
};

class Compiler {
 public:
  Compiler(const Unit& unit, Program& program)
      : unit_(unit),
        program_(program),
        code_(program),
        single_(program.width == spec::Width::F32),
        is_variable_(VariableFinder(unit).is_variable),
        is_allocated_(unit.registers.size()),
        places_(unit.registers.size()),
        place_read_in_(unit.registers.size()),
        computed_(unit.exprs.size()) {
    for (std::size_t index = 0; index < places_.size(); ++index) {
      if (is_variable_[index]) places_[index] = code_.variable();
    }
  }

  void run() {
    SharedLoops shared = shared_loops(unit_, platform::os::least_waited_work());
    for (std::size_t place = 0; place < shared.statements.size(); ++place) {
      shared_.emplace(&shared_loop(unit_.body, shared.statements[place]),
                      SharedLoop{place, shared.waits[place], shared.waits_before[place]});
    }
    program_.shared_pass_cost = shared.pass_cost;
    program_.repeated_pass_cost = shared.repeated_pass_cost;
    program_.repeated_work = shared.repeated_work;
    program_.shared_passes_differ = shared.passes_differ;
    program_.shares_wait = shared.any_waits();
    if (shared.guard_test) guard_test_ = &unit_.body[*shared.guard_test];
    program_.guard_tested_alone = guard_test_ != nullptr;
    for (const LoopPlace& place : shared.shared_planes) {
      shared_planes_.insert(&shared_plane(unit_.body, place));
    }
    statements(unit_.body);
    if (unit_.answer) compile_answer(*unit_.answer);
    if (unit_.present) program_.answer.present = operand(*unit_.present);
    code_.emit({Op::Return});
  }

 private:
  void compile_answer(const Val& answer) {
    auto add_leaf = [&](Ex leaf) {
      program_.answer.leaves.push_back({operand(leaf), unit_.ty_of(leaf)});
    };
    base::match(
        answer,
        [&](const val::Comps& comps) {
          for (Ex component : comps.components) add_leaf(component);
        },
        [&](const val::Field& field) {
          for (Ex plane : field.planes) add_leaf(plane);
          for (Axis axis : field.box) {
            program_.answer.box.push_back({operand(axis.start), operand(axis.extent)});
          }
        },
        [&](const auto& single) { add_leaf(single.value); });
  }

  // Expressions. Operands stand in braces, which compute them from left to right.

  Register operand(Ex expression) {
    if (computed_[expression.index].generation == generation_) {
      return computed_[expression.index].result;
    }
    std::size_t unremembered = code_.unremembered_values();
    Register result =
        std::visit([&](const auto& node) { return compute(node); }, unit_.exprs[expression]);
    if (code_.unremembered_values() == unremembered) {
      computed_[expression.index] = {result, generation_};
      computed_order_.push_back({expression, code_.open_scope()});
    }
    return result;
  }

  Register value(Op op, std::array<Register, 3> operands, std::uint8_t mode = 0) {
    return code_.value({op, mode, 0, operands[0], operands[1], operands[2]});
  }

  Register compute(ex::F real) {
    return code_.konst(std::bit_cast<Word>(single_ ? static_cast<float>(real.value) : real.value));
  }

  Register compute(ex::I integer) { return code_.konst(integer.value); }
  Register compute(ex::B truth) { return code_.konst(truth.value); }
  Register compute(ex::R read) {
    place_read_in_[read.reg.index] = generation_;
    return places_[read.reg.index];
  }
  Register compute(ex::Not negation) { return value(Op::Not, {operand(negation.operand)}); }

  Register compute(ex::Neg neg) {
    if (unit_.ty_of(neg.operand) == Ty::Real) return value(Op::FNeg, {operand(neg.operand)});
    return value(Op::ISub, {code_.konst(0), operand(neg.operand)});
  }

  Register compute(ex::Bin bin) {
    // An unsigned quotient of an Int at least 0 is the signed one.
    Op op = bin.op == BOp::UDiv   ? Op::IDiv
            : bin.op == BOp::URem ? Op::IRem
            : bin.op <= BOp::Div  ? counterpart(single_ ? Op::SAdd : Op::FAdd, bin.op, BOp::Add)
                                  : counterpart(Op::FLt, bin.op, BOp::Lt);
    return value(op, {operand(bin.left), operand(bin.right)});
  }

  Register compute(const ex::Call& call) {
    std::array<Register, 3> arguments{operand(call.first), call.second ? operand(*call.second) : 0};
    if (has_host_function(call.fun))
      return value(call.second ? Op::Bi : Op::Un, arguments, std::to_underlying(call.fun));
    if (call.fun == Fun::Min) return value(Op::Min, arguments);
    if (call.fun == Fun::Max) return value(Op::Max, arguments);
    if (call.fun == Fun::IsNan) return value(Op::IsNan, arguments);
    if (call.fun == Fun::ILog2) return value(Op::ILog2, arguments);
    base::unreachable("a function is the host's, Min, Max, IsNan or ILog2");
  }

  Register compute(ex::Sel sel) {
    return value(Op::Sel, {operand(sel.condition), operand(sel.then), operand(sel.otherwise)});
  }

  Register compute(ex::Cvt cvt) {
    return value(counterpart(Op::IToF, cvt.conversion, Cv::IToF), {operand(cvt.operand)});
  }

  Register compute(ex::Load load) {
    Register plane = operand(load.plane);
    return sample(plane, load.index, unit_.ty_of(load.plane));
  }

  Register sample(Register plane, Ex index, Ty ty) {
    Register at = operand(index);
    std::uint8_t mode = storage(ty);
    if (auto [first, second] = index_parts(at); second) {
      return value(Op::Load, {row(plane, first, mode), *second}, mode);
    }
    return value(Op::Load, {plane, at}, mode);
  }

  /// The plane that starts at sample `start` of `plane`. Where the start is the same at every
  /// site of a row, it is worked out once before the row's loop; elsewhere the instruction that
  /// reads or writes it takes it back (see `keep_hoisted_rows`).
  Register row(Register plane, Register start, std::uint8_t mode) {
    return value(Op::Address, {plane, start}, mode);
  }

  /// Two registers whose sum is the index `at`, where it is a sum: the start of a row, and the
  /// position in it that an inner loop walks. A constant that the walked term adds goes to the
  /// start, which then is the same at every site of the row.
  std::pair<Register, std::optional<Register>> index_parts(Register at) {
    std::optional<Ins> sum = code_.as_sum(at);
    if (!sum) {
      std::optional<Assembler::Offset> offset = code_.as_offset(at);
      if (!offset) return {at, std::nullopt};
      return {code_.konst(offset->added), offset->base};
    }
    auto [start, walked] = code_.depth(sum->b) <= code_.depth(sum->c) ? std::pair(sum->b, sum->c)
                                                                      : std::pair(sum->c, sum->b);
    if (std::optional<Assembler::Offset> offset = code_.as_offset(walked)) {
      return {value(Op::IAdd, {start, code_.konst(offset->added)}), offset->base};
    }
    return {start, walked};
  }

  Register compute(const ex::Port& read) {
    const PortSlot& port = unit_.port(read.slot);
    auto word = [&](Part part, Register site = 0) {
      std::uint32_t index = program_.port_words.of(read.slot, part, read.position);
      return value(Op::Port, {index, site}, std::to_underlying(part));
    };
    if (read.part == Part::Scalar && port.is_truth()) return value(Op::BToF, {word(Part::Bool)});
    if (read.part != Part::At) return word(read.part);
    value::Leaf leaf = port.leaf(read.position);
    if (leaf == value::Leaf::Bool) return word(Part::At, operand(*read.site));
    return sample(word(Part::Plane), *read.site, plane_of(carrier(leaf)));
  }

  /// A register that is true exactly when `condition` is false.
  Register negated(Ex condition) {
    if (auto negation = unit_.exprs.as<ex::Not>(condition)) return operand(negation->operand);
    if (auto bin = unit_.exprs.as<ex::Bin>(condition)) {
      for (auto [one, other] : opposite_comparisons) {
        if (bin->op != one && bin->op != other) continue;
        return compute(ex::Bin{bin->op == one ? other : one, bin->left, bin->right});
      }
    }
    return compute(ex::Not{condition});
  }

  Register guard(std::optional<Ex> condition) {
    return condition ? operand(*condition) : code_.konst(true);
  }

  std::uint8_t storage(Ty plane) const {
    Storage reals = single_ ? Storage::Float : Storage::Double;
    return std::to_underlying(plane == Ty::IntPlane ? Storage::Int : reals);
  }

  // Statements.

  void statements(const Block& block) {
    for (const Stmt& statement : block) {
      std::visit([&](auto& form) { compile(form); }, statement);
      if (&statement == guard_test_) code_.emit({Op::GuardHeld});
    }
  }

  void nested(const Block& block) {
    std::size_t scope = code_.open_scope();
    statements(block);
    code_.close_scope(scope);
    // What was computed from the results that the scope forgets would now be computed anew.
    while (!computed_order_.empty() && computed_order_.back().remembered > scope) {
      computed_[computed_order_.back().expression.index].generation = 0;
      computed_order_.pop_back();
    }
  }

  /// Sets where the value of `reg` is. What was computed from where it was before no longer holds.
  void place(Reg reg, Register where) {
    if (place_read_in_[reg.index] == generation_) {
      ++generation_;
      computed_order_.clear();
    }
    places_[reg.index] = where;
  }

  void give(Reg reg, Ex expression) {
    std::uint32_t from = code_.position();
    Register source = operand(expression);
    if (is_variable_[reg.index]) return code_.assign(places_[reg.index], source, from);
    place(reg, code_.snapshot(source));
  }

  /// Where an instruction is to write `reg`. Ask only once its operands have been compiled.
  Register destination(Reg reg) {
    if (!is_variable_[reg.index]) place(reg, code_.fresh());
    return places_[reg.index];
  }

  void compile(const stmt::Let& let) { give(let.reg, let.value); }
  void compile(const stmt::Assign& assign) { give(assign.reg, assign.value); }

  void compile(const stmt::Alloc& alloc) {
    Register count = operand(alloc.count);
    bool shared = shared_planes_.contains(&alloc);
    // A shared plane lasts the run: another share may still read it.
    is_allocated_[alloc.reg.index] = !shared;
    Op op = shared ? Op::SharedAlloc : Op::Alloc;
    code_.emit({op, storage(unit_.reg(alloc.reg).ty), destination(alloc.reg), count});
  }

  void compile(const stmt::Free& free) {
    if (is_allocated_[free.reg.index]) code_.emit({Op::Free, 0, places_[free.reg.index]});
  }

  void table(Reg reg, value::Plane entries) {
    code_.emit(
        {Op::Table, 0, destination(reg), static_cast<std::uint32_t>(program_.tables.size())});
    program_.tables.push_back(std::move(entries));
  }

  void compile(const stmt::RealTable& reals) {
    table(reals.reg, value::Plane::reals(value::Leaf::Real, program_.width, reals.values));
  }

  void compile(const stmt::IntTable& ints) { table(ints.reg, value::Plane::of(ints.values)); }

  void compile(const stmt::Store& store) {
    Ins ins{Op::Store, storage(unit_.ty_of(store.plane)), operand(store.plane),
            operand(store.index), operand(store.value)};
    if (auto [first, second] = index_parts(ins.b); second) {
      ins = {Op::Store, ins.mode, row(ins.a, first, ins.mode), *second, ins.c};
    }
    code_.emit(ins);
  }

  void compile(const stmt::Copy& copy) {
    code_.emit({Op::Copy, storage(unit_.ty_of(copy.destination)), operand(copy.destination),
                operand(copy.source), operand(copy.offset), operand(copy.count)});
  }

  void compile(const stmt::For& loop) {
    Register lower = operand(loop.lower);
    Register upper = operand(loop.upper);
    code_.open_loop();
    Register counter = destination(loop.variable);
    code_.emit({Op::Mov, 0, counter, lower});
    auto shared = shared_.find(&loop);
    if (shared != shared_.end()) {
      upper = take_share(counter, upper, 2 * shared->second.place + 1);
      if (shared->second.waits_before) code_.emit({Op::Wait});
    }
    std::uint32_t test = code_.emit({Op::JgeI, 0, counter, upper});
    nested(loop.body);
    code_.emit({Op::IAdd, 0, counter, counter, code_.konst(1)});
    code_.emit({Op::Jmp, 0, test});
    code_.close_loop();
    code_.land(test);
    if (shared != shared_.end()) {
      code_.emit({Op::Stage, 0, static_cast<std::uint32_t>(2 * shared->second.place + 2)});
      if (shared->second.waits) code_.emit({Op::Wait});
    }
  }

  /// The bound that the run's share of the loop ends at, in a register of its own, since the
  /// loop's own may be shared with other code.
  Register take_share(Register counter, Register upper, std::size_t stage) {
    Register end = code_.variable();
    code_.emit({Op::Mov, 0, end, upper});
    code_.emit({Op::TakeShare, 0, counter, end, static_cast<std::uint32_t>(stage)});
    return end;
  }

  void compile(const stmt::Ring& ring) {
    Ins ins{Op::Ring,           std::to_underlying(ring.op), 0,
            operand(ring.left), operand(ring.right),         guard(ring.guard),
            to_code(ring.code)};
    ins.a = destination(ring.reg);
    code_.emit(ins);
  }

  void compile(const stmt::Floor& floor) {
    Ins ins{
        Op::Floor, 0, 0, operand(floor.value), guard(floor.guard), to_code(FailCode::FloorRange)};
    ins.a = destination(floor.reg);
    code_.emit(ins);
  }

  void compile(const stmt::Loop& loop) {
    base::ScopedValue own_breaks(breaks_, {});
    std::uint32_t top = code_.position();
    code_.open_loop();
    nested(loop.body);
    code_.close_loop();
    code_.emit({Op::Jmp, 0, top});
    for (std::uint32_t jump : breaks_) code_.land(jump);
  }

  void compile(const stmt::Break&) { breaks_.push_back(code_.emit({Op::Jmp})); }

  void compile(const stmt::If& branch) {
    if (branch.otherwise.empty() && branch.then.size() == 1 && branch.then[0].as<stmt::Break>()) {
      return breaks_.push_back(code_.emit({Op::Jz, 0, negated(branch.condition)}));
    }
    std::uint32_t skip = code_.emit({Op::Jz, 0, operand(branch.condition)});
    nested(branch.then);
    if (!branch.otherwise.empty()) {
      code_.land(std::exchange(skip, code_.emit({Op::Jmp})));
      nested(branch.otherwise);
    }
    code_.land(skip);
  }

  void compile(const stmt::Check& check) {
    Register condition = operand(check.condition);
    code_.check(condition, guard(check.guard), to_code(check.code));
  }

  void compile(const stmt::Color& color) {
    ColorOperation operation{
        .operands = {operand(color.lightness), operand(color.chroma), operand(color.hue)}};
    for (std::size_t k = 0; k < color.channels.size(); ++k) {
      operation.channels[k] = destination(color.channels[k]);
    }
    code_.emit({Op::Helper, 0, static_cast<std::uint32_t>(program_.color_operations.size())});
    program_.color_operations.push_back(std::move(operation));
  }

  void compile(const stmt::PortSet& set) {
    Register source = operand(set.value);
    if (set.part == Part::Scalar && unit_.port(set.slot).is_truth()) {
      source = value(Op::FToB, {source});
    }
    const PortWords& words = program_.port_words;
    bool is_tag = set.part == Part::OutPresent;
    code_.emit({Op::PortSet, 0,
                is_tag ? words.of(set.slot, set.part) : words.written(set.slot, set.component),
                source});
  }

  void compile(const stmt::OutStore& store) {
    value::Leaf leaf = unit_.port(store.slot).leaf(store.component);
    std::uint8_t mode = leaf == value::Leaf::Bool ? std::to_underlying(Storage::Byte)
                                                  : storage(plane_of(carrier(leaf)));
    code_.emit({Op::PortStore, mode,
                program_.port_words.of(store.slot, Part::OutPlane, store.component),
                operand(store.index), operand(store.value)});
  }

  void compile(const stmt::OutCopy& copy) {
    code_.emit({Op::PortCopy, storage(unit_.ty_of(copy.source)),
                program_.port_words.of(copy.slot, Part::OutPlane, copy.component),
                operand(copy.source), operand(copy.count)});
  }

  void compile(const stmt::Return&) { code_.emit({Op::Stop}); }
  void compile(const auto&) { base::unreachable("bytecode is compiled from the serial form"); }

  const Unit& unit_;
  Program& program_;
  Assembler code_;
  bool single_;
  std::vector<bool> is_variable_;   ///< By register.
  std::vector<bool> is_allocated_;  ///< By register.
  struct SharedLoop {
    std::size_t place;  ///< Among the shared loops.
    bool waits;         ///< See `SharedLoops::waits`.
    bool waits_before;  ///< See `SharedLoops::waits_before`.
  };
  std::unordered_map<const stmt::For*, SharedLoop> shared_;
  std::unordered_set<const stmt::Alloc*> shared_planes_;
  const Stmt* guard_test_ = nullptr;  ///< See `SharedLoops::guard_test`.
  std::vector<Register> places_;      ///< Where the value of each of the unit's registers is now.

  /// The register that an expression gave, while computing it again would append nothing and give
  /// the same: no place that it read has changed since, and what it recalled is still remembered.
  struct Computed {
    Register result = 0;
    std::uint32_t generation = 0;  ///< Of `generation_`; 0 for none.
  };
  struct ComputedAt {
    Ex expression;
    std::size_t remembered;  ///< How many results the assembler remembered once it was computed.
  };
  /// Counts the changes of a place that some computed expression had read.
  std::uint32_t generation_ = 1;
  std::vector<std::uint32_t> place_read_in_;  ///< By register: the generation that last read it.
  std::vector<Computed> computed_;            ///< By expression.
  std::vector<ComputedAt> computed_order_;    ///< Of this generation, in the order computed.
  std::vector<std::uint32_t> breaks_;         ///< The jumps that leave the innermost `Loop`.
};

}  // namespace

Result<> accept_cut(spec::Realization realization) {
  return spec::accept(realization, spec::Target::Bytecode, "a hosted node");
}

Result<> accept_step(spec::Realization realization) {
  return spec::accept(realization, spec::Target::Bytecode, "an update's batch");
}

Result<Program> compile(Unit unit) {
  TRY(unit.answer ? accept_cut(unit.realization) : accept_step(unit.realization));
  std::vector<Slot> carried = carried_states(unit);
  TRY(prepare(unit, spec::Target::Bytecode));
  Program program{.width = unit.realization.run,
                  .ports = unit.ports,
                  .answer_fiber = unit.answer_fiber,
                  .refusals = std::move(unit.refusals),
                  .port_words = PortWords(unit.ports)};
  program.bounded = unit.bounded;
  Compiler(unit, program).run();
  sweep(program);
  hoist_invariants(program);
  keep_hoisted_rows(program);
  join_instructions(program);
  weigh_loops(program);
  compile_steps(program, std::move(carried));
  return program;
}

}  // namespace sorvel::kernel::bytecode
