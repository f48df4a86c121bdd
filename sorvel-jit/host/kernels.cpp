#include "sorvel-jit/host/kernels.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/checked.h"
#include "base/scope.h"
#include "base/text.h"
#include "platform/os/interrupt.h"
#include "sorvel-jit/host/stepper.h"
#include "sorvel-jit/host/workload.h"
#include "sorvel/graph/cone.h"

namespace sorvel_jit::host {
namespace {

namespace table = sorvel_eval::table;

/// Under `auto` a run of steps in one call takes at most so many before the choice of engine is
/// weighed again, as its fields may have grown.
constexpr std::uint64_t steps_per_estimate = 64;
/// What a step costs bytecode is known from the host's count of its operations until bytecode has
/// counted one, and that count may be half or twice the truth: life at 512² takes 2.4 ns for each
/// operation on one thread, and a long chain of arithmetic 5.9 ns. So before the first step the
/// module must repay itself so many times over, or else the move waits for that step, unless it is
/// the last that the batch is expected to take.
constexpr std::uint64_t uncounted_margin = 2;

/// What a step is given.
struct Turn {
  const Graph& graph;
  std::span<const Symbol> symbols;
  std::span<const AgentDef> agents;
  Evaluator& evaluator;
  std::size_t index;

  const AgentDef& agent() const { return agents[index]; }

  base::Failure failure(std::string_view why) const {
    return base::fail("line {}: {}", agent().line, why);
  }
};

/// An update may ask for more than the width at which the rest of the document is evaluated.
Result<Step> step_on_evaluator(const Turn& turn, Width floor) {
  Evaluator& evaluator = turn.evaluator;
  auto step = [&] {
    return sorvel_eval::eval::agent::step_agent(turn.graph, evaluator, turn.agent());
  };
  if (floor <= evaluator.width) return step();
  base::ScopedValue wider(evaluator.width, floor);
  evaluator.forget_all();
  base::ScopeExit forget_wider([&] { evaluator.forget_all(); });
  return step();
}

/// Whether the update writes a constant truth to a port that its guard reads, as one that sows a
/// field once does: its guard may then hold it from its next step on.
bool may_fire_once(const Graph& graph, const AgentDef& agent) {
  if (!agent.guard) return false;
  sorvel::graph::PortList guarded = sorvel::graph::cone_ports(graph, *agent.guard);
  return std::ranges::any_of(agent.writes, [&](const sorvel::graph::NamedNode& write) {
    return graph.is<sorvel::graph::Op::Bool>(write.node) &&
           std::ranges::binary_search(guarded, write.name);
  });
}

/// A port that an update's guard holds on one side of a bound, and that the update moves toward it
/// by the same amount at each step: `tick < steps` beside `tick <- tick + 1`, `t < 0.5` beside
/// `t <- t + dt`, or `left > 0` beside `left <- left - 1`.
class Counter {
 public:
  /// Where the guard, or a term of it under `and`, compares the port with a bound, only this update
  /// writes the port, adding an amount to it or taking one from it, and neither the bound nor the
  /// amount reads a port that an update writes.
  static std::optional<Counter> find(const Graph& graph, std::span<const AgentDef> agents,
                                     std::size_t index) {
    const AgentDef& agent = agents[index];
    if (!agent.guard) return std::nullopt;
    std::optional<Counter> found;
    visit_terms(graph, *agent.guard, [&](const Op::Binary& term) {
      std::optional<Counter> counter = found ? std::nullopt : of_term(graph, agent, term);
      if (counter && counter->moves_alone(graph, agents, index)) found = std::move(counter);
    });
    return found;
  }

  /// How many more steps the guard allows, from the values of the port, the bound and the amount
  /// now; nothing where one is not a number or the port does not move toward the bound.
  std::optional<std::uint64_t> steps_left(const Graph& graph, Evaluator& evaluator) const {
    const Value* held = evaluator.port(port_);
    std::optional<double> at = held ? sorvel::value::as_f64(*held) : std::nullopt;
    std::optional<double> bound = number(graph, evaluator, bound_);
    std::optional<double> amount = number(graph, evaluator, amount_);
    if (!at || !bound || !amount) return std::nullopt;
    double distance = rises_ ? *bound - *at : *at - *bound;
    double step = rises_ == subtracts_ ? -*amount : *amount;
    if (!(step > 0)) return std::nullopt;
    if (distance < 0 || (distance == 0 && !inclusive_)) return 0;
    double steps = inclusive_ ? std::floor(distance / step) + 1 : std::ceil(distance / step);
    return base::saturating_cast<std::uint64_t>(steps);
  }

 private:
  using Op = sorvel::graph::Op;
  using NodeId = sorvel::graph::NodeId;

  /// What the update does to the port: `port + amount`, `amount + port` or `port - amount`.
  struct Move {
    NodeId amount;
    bool subtracts;
  };

  Counter(std::string port, Move move, NodeId bound, bool rises, bool inclusive)
      : port_(std::move(port)),
        amount_(move.amount),
        subtracts_(move.subtracts),
        bound_(bound),
        rises_(rises),
        inclusive_(inclusive) {}

  /// Whether no other update writes the port, and no update writes what the bound and the amount
  /// read.
  bool moves_alone(const Graph& graph, std::span<const AgentDef> agents, std::size_t index) const {
    sorvel::graph::PortList read = sorvel::graph::cone_ports(graph, bound_);
    std::ranges::copy(sorvel::graph::cone_ports(graph, amount_), std::back_inserter(read));
    for (std::size_t other = 0; other < agents.size(); ++other) {
      for (const sorvel::graph::NamedNode& write : agents[other].writes) {
        bool moves_counter = write.name == port_ && other != index;
        if (moves_counter || std::ranges::find(read, write.name) != read.end()) return false;
      }
    }
    return true;
  }

  template <class Visit>
  static void visit_terms(const Graph& graph, NodeId node, Visit&& visit) {
    const auto* binary = graph.as<Op::Binary>(node);
    if (!binary) return;
    if (binary->code != sorvel::graph::BinOp::And) return visit(*binary);
    visit_terms(graph, binary->lhs, visit);
    visit_terms(graph, binary->rhs, visit);
  }

  static std::optional<Counter> of_term(const Graph& graph, const AgentDef& agent,
                                        const Op::Binary& term) {
    using sorvel::graph::BinOp;
    bool left_below = term.code == BinOp::Lt || term.code == BinOp::Le;
    bool left_above = term.code == BinOp::Gt || term.code == BinOp::Ge;
    if (!left_below && !left_above) return std::nullopt;
    bool inclusive = term.code == BinOp::Le || term.code == BinOp::Ge;
    struct Side {
      NodeId counted;
      NodeId bound;
      bool rises;  ///< The guard holds the port below the bound.
    };
    for (Side side : {Side{term.lhs, term.rhs, left_below}, Side{term.rhs, term.lhs, left_above}}) {
      const auto* port = graph.as<Op::Port>(side.counted);
      if (!port) continue;
      if (std::optional<Move> move = move_of(graph, agent, port->name)) {
        return Counter(port->name, *move, side.bound, side.rises, inclusive);
      }
    }
    return std::nullopt;
  }

  static std::optional<Move> move_of(const Graph& graph, const AgentDef& agent,
                                     const std::string& name) {
    auto write = std::ranges::find(agent.writes, name, &sorvel::graph::NamedNode::name);
    if (write == agent.writes.end()) return std::nullopt;
    const auto* sum = graph.as<Op::Binary>(write->node);
    if (!sum) return std::nullopt;
    auto reads_port = [&](NodeId node) {
      const auto* port = graph.as<Op::Port>(node);
      return port && port->name == name;
    };
    bool adds = sum->code == sorvel::graph::BinOp::Add;
    bool subtracts = sum->code == sorvel::graph::BinOp::Sub;
    if ((adds || subtracts) && reads_port(sum->lhs)) return Move{sum->rhs, subtracts};
    if (adds && reads_port(sum->rhs)) return Move{sum->lhs, false};
    return std::nullopt;
  }

  static std::optional<double> number(const Graph& graph, Evaluator& evaluator, NodeId node) {
    sorvel_eval::eval::EvalResult result = evaluator.eval(graph, node);
    return result ? sorvel::value::as_f64(*result) : std::nullopt;
  }

  std::string port_;
  NodeId amount_;
  bool subtracts_;
  NodeId bound_;
  bool rises_;      ///< The guard holds the port below the bound.
  bool inclusive_;  ///< The guard holds at the bound too.
};

table::Compiled compiled_report(const engine::Kernel& kernel) {
  return {.target = std::string(words(kernel.realization().target).column),
          .backend = kernel.backend_name(),
          .compile_time = kernel.compile_time,
          .bytes = kernel.bytes(),
          .refits = kernel.refits()};
}

}  // namespace

Result<Width> run_width(std::optional<Width> precision) {
  if (precision != Width::F16) return precision.value_or(Width::F64);
  return base::fail("no engine computes a run at f16; state the precision \"f32\" or \"f64\"");
}

std::string runs_on_bytecode(std::string_view refusal) {
  return base::format(
      "it would repay the compiled module, which refused it, so it runs on bytecode — {}", refusal);
}

void Disclosures::disclose(std::string sentence) { sentences_.push_back(std::move(sentence)); }

void Disclosures::disclose_once(const std::string& reason, std::string sentence) {
  if (std::ranges::find(reasons_, reason) != reasons_.end()) return;
  reasons_.push_back(reason);
  disclose(std::move(sentence));
}

std::vector<std::string> Disclosures::drain() { return std::exchange(sentences_, {}); }

/// One update's batch: where it runs (the engine that the strategy names, or under "auto" bytecode
/// until the module repays itself), how each of its steps is taken there, and what the run hears
/// of it.
class Kernels::Batch {
 public:
  Batch(Kernels& host, const Turn& turn);

  Result<Step> step(Kernels& host, const Turn& turn);
  /// Up to `most` steps in one call of the kernel, ending before one at which the choice of
  /// engine is weighed again.
  std::uint64_t run(const Kernels& host, const Graph& graph, Evaluator& evaluator,
                    std::uint64_t most, bool until_repeat);
  void describe(table::Batch& row) const;
  /// Takes its last step off its count, as one that did nothing.
  void retract();

  std::uint64_t runs = 0;

 private:
  // Where it runs.
  Result<Stepper> compile(const Turn& turn, Target target) const;
  void realize(const Turn& turn, Target target);
  /// On the target that the strategy names.
  void realize_on(Kernels& host, const Turn& turn, Target target, Width stated);
  void realize_on_device(Kernels& host, const Turn& turn, Width floor);

  // When it moves from bytecode to the module.
  /// Whether it is expected to fire at each step from here, once it has fired `later` more: unless
  /// it may fire only once, or has fired at each of the last two steps at which it was asked.
  bool keeps_firing(std::uint64_t later = 0) const;
  /// How many steps it is expected to take from here, where the run's length or its counter's end
  /// is known, once it has fired `later` more: where it keeps firing, its part of the steps left to
  /// the run, which it shares with the other batches that keep firing and those not yet realized,
  /// and at most what its counter allows; else the step that it is asked for.
  std::uint64_t steps_ahead(const Kernels& host, std::uint64_t later) const;
  /// Whether the module would repay itself once it has fired `later` more steps.
  bool repays(const Kernels& host, std::uint64_t later) const;
  /// How many of the next steps, up to `most`, come before one at which `move_to_module` would
  /// move, or at which the choice is weighed again: a run of steps must end there.
  std::uint64_t steps_before_estimate(const Kernels& host, std::uint64_t most) const;
  /// Once the steps so far, or those that are expected, repay it. It is tried only once.
  bool move_to_module(Kernels& host, const Turn& turn);
  /// Counts so many steps that it fired one after another, the last of which its kernel ran.
  void fired(std::uint64_t steps);
  /// Takes what a step costs bytecode from what its last run counted.
  void count_step();
  /// Reads its counter, ahead of the steps that it is asked for.
  void read_counter(const Graph& graph, Evaluator& evaluator);

  // How a step is taken.
  Result<Step> step_compiled(Kernels& host, const Turn& turn);
  /// A kernel may check what the evaluator never computes, so the evaluator has the last word; and
  /// where both fail, the evaluator's sentence quotes what the document wrote.
  Result<Step> after_failure(Kernels& host, const Turn& turn, const engine::Failure& failure);
  Result<Step> step_without_kernel(const Turn& turn, const std::optional<std::string>& reason);

  // What the run is told.
  /// Said once for the batch, since every step that follows is as slow.
  void tell_evaluator_steps(Kernels& host, const Turn& turn, std::string_view why,
                            std::string_view refusal);

  Engine engine_;
  Width width_;
  std::optional<Stepper> stepper_;
  std::optional<std::string> reason_;  ///< Why there is no stepper, when one was wanted.
  /// The target of a compile that a stop cut short, which is tried again at the next step.
  std::optional<Target> stopped_;
  std::optional<std::string> disclosure_;
  bool told_evaluator_steps_ = false;

  std::size_t index_;   ///< Of its update.
  bool may_fire_once_;  ///< See `may_fire_once`.
  std::optional<Counter> counter_;
  /// The steps that its guard allows from where its counter stood when it was last asked to step.
  std::optional<std::uint64_t> counter_allows_;
  std::uint64_t streak_ = 0;  ///< The steps that it fired at its last asks, one after another.

  bool may_move_ = false;  ///< It runs on bytecode, and may yet move to the module.
  /// What one step costs bytecode, more than the module, in nanoseconds: as the host counts its
  /// operations, until bytecode has counted a step (see `engine::bytecode_nanoseconds`).
  std::uint64_t step_nanoseconds_ = 0;
  bool step_is_counted_ = false;  ///< Bytecode has counted a step.
  std::uint64_t spent_ = 0;       ///< Of all its steps so far.
};

Kernels::Batch::Batch(Kernels& host, const Turn& turn)
    : engine_(host.engine_),
      index_(turn.index),
      may_fire_once_(may_fire_once(turn.graph, turn.agent())) {
  Width stated = turn.agent().precision.value_or(Width::F32);
  width_ = std::max(stated, run_width(host.precision_).value_or(Width::F32));
  if (engine_) {
    realize_on(host, turn, *engine_, stated);
  } else {
    // The bytecode comes first even where the module repays itself at once, since its counts
    // tell what the module costs.
    realize(turn, Target::Bytecode);
    if (stepper_) {
      engine::Work work = Workload(turn.graph, roots_of(turn.agent()), stepper_->cuts())
                              .measure(turn.graph, turn.evaluator);
      step_nanoseconds_ = engine::bytecode_nanoseconds(work.operations,
                                                       stepper_->kernel().shares_over(work.volume));
      may_move_ = true;
      counter_ = Counter::find(turn.graph, turn.agents, turn.index);
      read_counter(turn.graph, turn.evaluator);
      move_to_module(host, turn);
    }
    if (reason_) tell_evaluator_steps(host, turn, "no kernel takes it", *reason_);
  }
  ++host.realizations_;
}

Result<Step> Kernels::Batch::step(Kernels& host, const Turn& turn) {
  if (stopped_ && !platform::os::is_interrupted()) {
    realize(turn, *std::exchange(stopped_, std::nullopt));
  }
  read_counter(turn.graph, turn.evaluator);
  if (may_move_ && runs > 0 && move_to_module(host, turn)) ++host.realizations_;
  Result<Step> step = stepper_ ? step_compiled(host, turn) : step_without_kernel(turn, reason_);
  if (step == Step::Fired) {
    fired(1);
  } else {
    streak_ = 0;
  }
  return step;
}

std::uint64_t Kernels::Batch::run(const Kernels& host, const Graph& graph, Evaluator& evaluator,
                                  std::uint64_t most, bool until_repeat) {
  read_counter(graph, evaluator);
  most = steps_before_estimate(host, most);
  if (!stepper_ || most == 0) return 0;
  std::uint64_t steps = stepper_->run_ahead(graph, evaluator, most, until_repeat);
  fired(steps);
  return steps;
}

void Kernels::Batch::fired(std::uint64_t steps) {
  if (steps == 0) return;
  count_step();
  runs += steps;
  streak_ += steps;
  spent_ = base::saturating_add(spent_, base::saturating_mul(steps, step_nanoseconds_));
}

void Kernels::Batch::retract() {
  if (runs > 0) --runs;
  streak_ = 0;
}

void Kernels::Batch::count_step() {
  if (!may_move_) return;
  if (std::optional<engine::Executed> run = stepper_->kernel().last_run()) {
    step_nanoseconds_ = engine::bytecode_nanoseconds(*run);
    step_is_counted_ = true;
  }
}

void Kernels::Batch::read_counter(const Graph& graph, Evaluator& evaluator) {
  if (may_move_ && counter_) counter_allows_ = counter_->steps_left(graph, evaluator);
}

void Kernels::Batch::describe(table::Batch& row) const {
  bool on_device = stepper_ && engine::backend(stepper_->kernel().realization().target)->on_device;
  row.precision = name(width_);
  row.placement = on_device ? table::on_the_device : table::in_host_memory;
  row.runs = runs;
  row.reason = reason_;
  row.detail = disclosure_;
  if (stepper_) row.compiled = compiled_report(stepper_->kernel());
}

Result<Stepper> Kernels::Batch::compile(const Turn& turn, Target target) const {
  return Stepper::compile(turn.graph, turn.symbols, turn.agents, turn.index,
                          Realization::faithful(target, width_), turn.evaluator);
}

void Kernels::Batch::realize(const Turn& turn, Target target) {
  Result<Stepper> stepper = compile(turn, target);
  if (stepper) {
    stepper_ = *std::move(stepper);
  } else if (engine::was_stopped(stepper.error())) {
    stopped_ = target;
  } else {
    reason_ = std::move(stepper).error();
  }
}

void Kernels::Batch::realize_on(Kernels& host, const Turn& turn, Target target, Width stated) {
  switch (target) {
    case Target::Evaluator: return;
    case Target::Bytecode:
    case Target::Wasm: return realize(turn, target);
    case Target::Wgsl:
      return realize_on_device(host, turn, std::max(stated, host.precision_.value_or(Width::F32)));
    case Target::C: break;
  }
  base::unreachable("the strategy names no C engine");
}

void Kernels::Batch::realize_on_device(Kernels& host, const Turn& turn, Width floor) {
  width_ = floor;
  if (floor != Width::F64) return realize(turn, Target::Wgsl);
  disclosure_ =
      "its precision floor is f64 and the device computes at f32, so it runs on the "
      "compiled module";
  realize(turn, Target::Wasm);
  if (!stepper_) return;
  host.disclosures_.disclose(
      base::format("the update on line {}: {}", turn.agent().line, *disclosure_));
}

bool Kernels::Batch::keeps_firing(std::uint64_t later) const {
  return !may_fire_once_ || streak_ + later >= 2;
}

std::uint64_t Kernels::Batch::steps_ahead(const Kernels& host, std::uint64_t later) const {
  if (!keeps_firing(later)) return 1;
  std::uint64_t allowed =
      counter_allows_ ? base::saturating_sub(*counter_allows_, later) : UINT64_MAX;
  if (host.expected_steps_ == 0) return allowed;
  std::uint64_t taken = runs + later;
  std::uint64_t sharers = 1;
  for (std::size_t other = 0; other < host.batches_.size(); ++other) {
    const Batch* batch = host.batches_[other].get();
    if (other == index_) continue;
    if (batch) taken += batch->runs;
    if (!batch || batch->keeps_firing()) ++sharers;
  }
  std::uint64_t left = base::saturating_sub(host.expected_steps_, taken);
  return std::min(std::max<std::uint64_t>(left / sharers, 1), allowed);
}

bool Kernels::Batch::repays(const Kernels& host, std::uint64_t later) const {
  std::uint64_t saved;
  std::uint64_t margin = step_is_counted_ ? 1 : uncounted_margin;
  if (host.expected_steps_ > 0 || counter_allows_) {
    // When the end of the run is known, only what is still to come can repay anything.
    std::uint64_t ahead = steps_ahead(host, later);
    saved = base::saturating_mul(ahead, step_nanoseconds_);
    if (ahead <= 1) margin = 1;
  } else {
    // Else the steps so far tell how many are to come.
    saved = base::saturating_add(spent_, base::saturating_mul(later + 1, step_nanoseconds_));
  }
  return engine::repays_module(saved / margin, stepper_->kernel().bytecode_counts());
}

std::uint64_t Kernels::Batch::steps_before_estimate(const Kernels& host, std::uint64_t most) const {
  if (!may_move_) return most;
  std::uint64_t taken = 0;
  for (; taken < most; ++taken) {
    bool weighs =
        runs + taken > 0 && ((runs + taken) % steps_per_estimate == 0 || repays(host, taken));
    if (weighs) break;
  }
  return taken;
}

bool Kernels::Batch::move_to_module(Kernels& host, const Turn& turn) {
  if (!repays(host, 0)) return false;
  may_move_ = false;
  Result<Stepper> module = compile(turn, Target::Wasm);
  if (!module && engine::was_stopped(module.error())) {
    may_move_ = true;  // It is weighed again at a later step.
    return false;
  }
  if (!module) {
    disclosure_ = runs_on_bytecode(module.error());
    host.disclosures_.disclose_once(
        module.error(), base::format("the update on line {}: {}", turn.agent().line, *disclosure_));
    ++host.realizations_;
    return false;
  }
  stepper_ = *std::move(module);
  return true;
}

Result<Step> Kernels::Batch::step_compiled(Kernels& host, const Turn& turn) {
  // A value that the kernel cannot hold, as an Int past the device's 32 bits, is one more place
  // where the kernel stops and the evaluator goes on.
  if (Result<> loaded = stepper_->load(turn.graph, turn.evaluator); !loaded) [[unlikely]] {
    return after_failure(host, turn, engine::Failure{std::move(loaded).error()});
  }
  Result<engine::Ending, engine::Failure> ending = stepper_->run(turn.graph, turn.evaluator);
  if (!ending) [[unlikely]]
    return after_failure(host, turn, ending.error());
  if (*ending == engine::Ending::GuardFalse) return Step::Held;
  if (Result<> landed = stepper_->commit(turn.evaluator); !landed) [[unlikely]] {
    return turn.failure(landed.error());
  }
  return Step::Fired;
}

Result<Step> Kernels::Batch::after_failure(Kernels& host, const Turn& turn,
                                           const engine::Failure& failure) {
  Result<Step> repeated = step_on_evaluator(turn, width_);
  if (repeated && !failure.is_unheld_box) {
    tell_evaluator_steps(host, turn, "its kernel stops where the evaluator goes on", failure.text);
  }
  return repeated;
}

Result<Step> Kernels::Batch::step_without_kernel(const Turn& turn,
                                                 const std::optional<std::string>& reason) {
  if (!reason || engine_ == automatic) return step_on_evaluator(turn, width_);
  // Where the document itself is at fault, its own failure is the reason on every engine.
  auto batch = sorvel_eval::eval::agent::batch_of(turn.graph, turn.evaluator, turn.agent());
  if (!batch) return std::unexpected(std::move(batch).error());
  return turn.failure(base::format("the engine \"{}\" cannot run this update — {}",
                                   sorvel::strategy::spelling(engine_), *reason));
}

void Kernels::Batch::tell_evaluator_steps(Kernels& host, const Turn& turn, std::string_view why,
                                          std::string_view refusal) {
  if (std::exchange(told_evaluator_steps_, true)) return;
  host.disclosures_.disclose(
      base::format("the update on line {}: {}, so the evaluator steps it — {}", turn.agent().line,
                   why, refusal));
}

Kernels::Kernels(Engine engine, std::optional<Width> precision, std::size_t batch_count)
    : engine_(engine), precision_(precision), batches_(batch_count) {}

Kernels::Kernels(Kernels&&) noexcept = default;
Kernels& Kernels::operator=(Kernels&&) noexcept = default;
Kernels::~Kernels() = default;

Result<Step> Kernels::step(const Graph& graph, std::span<const Symbol> symbols,
                           std::span<const AgentDef> agents, Evaluator& evaluator,
                           std::size_t index) {
  Turn turn{graph, symbols, agents, evaluator, index};
  std::unique_ptr<Batch>& batch = batches_[index];
  if (!batch) batch = std::make_unique<Batch>(*this, turn);
  return batch->step(*this, turn);
}

std::uint64_t Kernels::run(const Graph& graph, Evaluator& evaluator, std::size_t index,
                           std::uint64_t most, bool until_repeat) {
  std::unique_ptr<Batch>& batch = batches_[index];
  return batch ? batch->run(*this, graph, evaluator, most, until_repeat) : 0;
}

void Kernels::retract(std::size_t index) {
  if (batches_[index]) batches_[index]->retract();
}

void Kernels::expect_steps(std::uint64_t steps) { expected_steps_ = steps; }

std::vector<table::Batch> Kernels::batches(std::span<const AgentDef> agents,
                                           std::span<const std::chrono::nanoseconds> times) const {
  std::vector<std::string> titles = sorvel::graph::titles(agents, SIZE_MAX);
  std::vector<table::Batch> rows;
  for (std::size_t index = 0; index < batches_.size(); ++index) {
    if (!batches_[index]) continue;
    const AgentDef& agent = agents[index];
    table::Batch row{.index = index,
                     .name = base::replace_all(agent.ports, ",", ", "),
                     .title = titles[index],
                     .cadence = "every",
                     .label = agent.note,
                     .line = agent.line};
    if (agent.precision) row.stated_precision = name(*agent.precision);
    if (index < times.size()) row.step_time = times[index];
    batches_[index]->describe(row);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> Kernels::drain_disclosures() { return disclosures_.drain(); }

}  // namespace sorvel_jit::host
