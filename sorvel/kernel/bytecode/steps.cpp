#include "sorvel/kernel/bytecode/steps.h"

#include <algorithm>
#include <utility>

#include "sorvel/kernel/bytecode/passes.h"

namespace sorvel::kernel::bytecode {
namespace {

using State = StepCode::State;

class StepCompiler {
 public:
  StepCompiler(Program& program, std::vector<lower::Slot> carried)
      : program_(program), steps_(program.steps) {
    steps_.carried = std::move(carried);
  }

  void run() {
    add_states();
    for (const State& state : steps_.states) {
      code().push_back({Op::Port, std::to_underlying(Part::Comp), state.held, state.read});
      code().push_back({Op::Mov, 0, state.next, state.held});
    }
    auto body = static_cast<std::uint32_t>(code().size());
    for (Ins ins : program_.code) {
      if (std::uint32_t* target = ins.target()) *target += body;
      code().push_back(in_registers(ins, body));
    }
    dropped_.assign(code().size(), false);
    for (std::uint32_t load : loads_) read_held(load);
    for (std::uint32_t store : stores_) write_next(store, body);
    compact(code(), dropped_);
    hoist_step_invariants(program_);
  }

 private:
  std::vector<Ins>& code() { return steps_.code; }

  void add_states() {
    for (lower::Slot slot : steps_.carried) {
      for (std::size_t leaf = 0; leaf < program_.ports[slot.index].dim(); ++leaf) {
        if (program_.ports[slot.index].is_field()) {
          steps_.planes.push_back({.slot = slot,
                                   .leaf = static_cast<std::uint32_t>(leaf),
                                   .read = program_.port_words.of(slot, Part::Plane, leaf),
                                   .written = program_.port_words.of(slot, Part::OutPlane, leaf),
                                   .spare = add_register()});
          continue;
        }
        steps_.states.push_back({.held = add_register(),
                                 .next = add_register(),
                                 .read = program_.port_words.of(slot, Part::Comp, leaf),
                                 .written = program_.port_words.written(slot, leaf)});
      }
    }
  }

  Register add_register() {
    program_.registers.push_back(0);
    return static_cast<Register>(program_.registers.size() - 1);
  }

  /// A step's instruction as the code of many steps runs it; the reads and writes of the states'
  /// port words become moves, which `read_held` and `write_next` then mostly remove.
  Ins in_registers(const Ins& ins, std::uint32_t body) {
    auto position = static_cast<std::uint32_t>(code().size());
    auto reads = [&](const State& state) { return state.read == ins.b; };
    auto writes = [&](const State& state) { return state.written == ins.a; };
    bool reads_leaf = ins.op == Op::Port && static_cast<Part>(ins.mode) <= Part::Comp;
    if (auto state = std::ranges::find_if(steps_.states, reads);
        reads_leaf && state != steps_.states.end()) {
      loads_.push_back(position);
      return {Op::Mov, 0, ins.a, state->held};
    }
    if (auto state = std::ranges::find_if(steps_.states, writes);
        ins.op == Op::PortSet && state != steps_.states.end()) {
      stores_.push_back(position);
      return {Op::Mov, 0, state->next, ins.b};
    }
    if (ins.op == Op::Return) return {Op::NextStep, 0, body};
    return ins;
  }

  /// How many instructions of the code of many steps write each register.
  std::vector<std::uint32_t> count_writers() const {
    std::vector<std::uint32_t> writers(program_.registers.size());
    for (const Ins& ins : steps_.code) {
      for_each_written(program_, ins, [&](Register reg) { ++writers[reg]; });
    }
    return writers;
  }

  /// Where a register that only the load of a state gives is read, the state's register is read
  /// instead: it holds the same until the step has completed. A colour's operands stay as they are,
  /// since the code of one step shares them.
  void read_held(std::uint32_t load) {
    Register loaded = code()[load].a;
    Register held = code()[load].b;
    auto is_operand = [&](const ColorOperation& operation) {
      return std::ranges::find(operation.operands, loaded) != operation.operands.end();
    };
    if (count_writers()[loaded] != 1 ||
        std::ranges::any_of(program_.color_operations, is_operand)) {
      return;
    }
    for (Ins& ins : code()) ins.rename_reads(loaded, held);
    dropped_[load] = true;
  }

  /// A value that only the write of a state reads is given straight to the state's next register,
  /// where it is computed just before that write, with no jump in or out between them.
  void write_next(std::uint32_t store, std::uint32_t body) {
    Register next = code()[store].a;
    Register source = code()[store].b;
    if (count_readers(program_, code())[source] != 1 || count_writers()[source] != 1) return;
    std::vector<bool> is_target(code().size() + 1);
    for (const Ins& ins : code()) {
      if (const std::uint32_t* target = ins.target()) is_target[*target] = true;
    }
    for (std::uint32_t position = store; position-- > body && !is_target[position + 1];) {
      Ins& ins = code()[position];
      if (ins.target()) return;
      base::SmallVector<Register, 2> written = ins.writes();
      if (dropped_[position] || std::ranges::find(written, source) == written.end()) continue;
      if (ins.is_value()) {
        ins.a = next;
        dropped_[store] = true;
      }
      return;
    }
  }

  Program& program_;
  StepCode& steps_;
  std::vector<std::uint32_t> loads_;   ///< The moves that stand for loads of a state.
  std::vector<std::uint32_t> stores_;  ///< The moves that stand for writes of a state.
  std::vector<bool> dropped_;
};

}  // namespace

void compile_steps(Program& program, std::vector<lower::Slot> carried) {
  if (carried.empty()) return;
  StepCompiler(program, std::move(carried)).run();
}

}  // namespace sorvel::kernel::bytecode
