#include "tests/support/comparison.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "sorvel-eval/arith/items.h"
#include "sorvel-eval/eval/walker.h"
#include "sorvel-jit/host/stepper.h"
#include "sorvel-jit/nodes.h"
#include "sorvel-jit/wasm/kernel.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/lower/lower.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "tests/support/document.h"
#include "tests/support/wgsl_validator.h"
#include "tests/support/wording.h"

namespace test {
namespace {

using namespace sorvel_jit;
using host::AgentDef;
using host::NodeId;
using host::Symbol;
using sorvel_eval::eval::EvalResult;
using sorvel_eval::eval::Evaluator;
using sorvel_eval::eval::agent::Snapshot;
using sorvel_eval::eval::agent::Step;

/// Later steps add little, and each call makes the C longer.
constexpr std::size_t passes_in_c = 2;
constexpr std::size_t most_sites_in_c = 4096;

enum class Match { Bits, Rounding };

bool agree(Sample a, Sample b, Match match) {
  if (a.leaf() != value::Leaf::Real || b.leaf() != value::Leaf::Real) return a == b;
  double x = a.as_real();
  double y = b.as_real();
  if (std::isnan(x) && std::isnan(y)) return true;
  if (std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y)) return true;
  return match == Match::Rounding && std::abs(x - y) <= 1e-3 * (1 + std::abs(x));
}

/// A kernel gives a List as the field that `array` makes of it at the run's width, where an Int
/// beside Reals is realised as any Real is.
Value as_kernels_hold(const Value& value, Width width) {
  if (!value.is_list()) return value;
  sorvel::num::Scope at(width);
  return sorvel_eval::eval::arith::field_of_items(value.as_list()).value_or(value);
}

bool agree(const Value& a, const Value& b, Match match) {
  if (a.kind() != b.kind()) return false;
  if (a.is_real()) return agree(Sample::real(a.as_real()), Sample::real(b.as_real()), match);
  // A List of Reals that a device writes rounds as its items do.
  if (a.is_list() && match == Match::Rounding) {
    return std::ranges::equal(a.as_list(), b.as_list(),
                              [&](const Value& x, const Value& y) { return agree(x, y, match); });
  }
  if (!a.is_array()) return a.is_same(b) || a.debug() == b.debug();
  const ArrayData& x = a.as_array();
  const ArrayData& y = b.as_array();
  // The evaluator learns the fiber of a `for` from its sites.
  if (x.count() == 0) return x.same_box(y);
  if (!x.same_box(y) || !same_fiber(x.elem(), y.elem())) return false;
  for (std::size_t leaf = 0; leaf < x.planes().size(); ++leaf) {
    for (std::size_t site = 0; site < x.count(); ++site) {
      if (!agree(x.plane(leaf).sample(site), y.plane(leaf).sample(site), match)) return false;
    }
  }
  return true;
}

std::string exactly(const Value& value) { return value.debug().substr(0, 1000); }

/// The step ceiling and the depth rule are the evaluator's own, and bind no kernel.
bool ran_out(std::string_view refusal) {
  return refusal.contains("step ceiling") || refusal.contains("this computation");
}

}  // namespace

/// One document at one width.
class Comparison::Trial {
 public:
  Trial(Comparison& comparison, std::string_view source, const std::string& path, Width width)
      : comparison_(comparison), path_(path), width_(width), document_(source, path, at(width)) {}

  void run(std::size_t passes) {
    if (!document_.seeding_failures.empty()) return;
    std::vector<Update> updates;
    for (std::size_t index = 0; index < agents().size(); ++index) updates.push_back(compile(index));
    Evaluator start = copy();
    std::vector<std::vector<Value>> fired;  ///< What a lone update wrote, by pass, while it fires.
    for (std::size_t pass = 0; pass < passes; ++pass) {
      for (Update& update : updates) {
        if (!update.has_failed && step(update, pass) && updates.size() == 1 &&
            fired.size() == pass) {
          fired.push_back(writes_held(update));
        }
      }
    }
    if (updates.size() == 1) run_ahead(updates.front(), start, passes, fired);

    Evaluator hosting = copy();
    hosting.forget_all();
    hosting.realizer =
        std::make_shared<nodes::Nodes>(sorvel::kernel::spec::Target::Bytecode, symbols());
    for (const Symbol& symbol : symbols()) {
      if (!symbol.port && !symbol.is_synthetic()) answer(symbol, hosting);
    }
  }

 private:
  struct Update {
    std::size_t index;
    std::vector<std::pair<const engine::Backend*, host::Stepper>> steppers{};
    std::optional<CSuite::Function> in_c{};
    bool has_failed = false;
    bool ran_out = false;  ///< The evaluator met its own limit, which binds no kernel.
  };

  static Evaluator at(Width width) {
    Evaluator evaluator;
    evaluator.width = width;
    return evaluator;
  }

  const sorvel::graph::Graph& graph() const { return document_.graph; }
  const std::vector<Symbol>& symbols() const { return document_.elaborated.symbols; }
  std::span<const AgentDef> agents() const { return document_.elaborated.agents; }
  Realization on(Target target) const { return Realization::faithful(target, width_); }
  Evaluator copy() const { return Snapshot::of(document_.evaluator).evaluator(nullptr); }

  std::string place(std::size_t line, std::string_view what) const {
    return base::format("{}:{}: {} at {}", path_, line, what, name(width_));
  }

  void differ(std::string_view where, std::string_view engine, std::string_view expected,
              std::string_view got) {
    comparison_.faults_.push_back(
        base::format("{}, on {}\n  expected: {}\n       got: {}", where, engine, expected, got));
  }

  /// A back end that takes a request builds every unit that the lowering admits for it, so a
  /// failure to build is its own fault and not a refusal to pass over.
  void expect_built(const engine::Backend& backend, engine::Purpose purpose,
                    const Result<lower::Unit>& unit, std::string_view where) {
    if (backend.on_device || !unit || !backend.accept(on(backend.target), purpose)) return;
    if (auto built = backend.build(*unit); !built) {
      differ(where, words(backend.target).column, "a kernel built", built.error());
    }
  }

  /// None when a port holds what the unit cannot take, or too much to write out.
  std::optional<CSuite::Call> call_of(const CSuite::Function& function, std::string where) const {
    CSuite::Call call{std::move(where)};
    for (const PortSlot& port : function.unit.ports) {
      const Value* held = document_.evaluator.port(port.name);
      auto init = held ? abi::PortInit::of(port, *held) : base::fail("it is not seeded");
      if (!init || init->count() > most_sites_in_c) return std::nullopt;
      if (port.is_field() && !port.boxed && init->start(0) != 0) return std::nullopt;
      call.ports.push_back(*std::move(init));
    }
    return call;
  }

  /// Whether a kernel may fail although the evaluator has values for `roots`. It computes a closed
  /// node once, ahead of a loop that may never run or of the guard that a box is sized before.
  bool is_excused(std::span<const NodeId> roots) {
    bool excused = comparison_.spare_failures_ == SpareFailures::Allowed;
    sorvel::kernel::NodeSet seen;
    for (NodeId root : roots) {
      sorvel::kernel::walk_pre_order(graph(), root, [&](NodeId node) {
        if (excused || !seen.insert(node).second) return false;
        excused = !graph().is_open(node) && !document_.evaluator.eval(graph(), node);
        return true;
      });
    }
    return excused;
  }

  // Bindings.

  void answer(const Symbol& symbol, Evaluator& hosting) {
    std::string where = place(symbol.line, base::format("`{}`", symbol.name));
    EvalResult expected = document_.evaluator.eval(graph(), symbol.node);
    if (!expected && ran_out(expected.error().text())) return;

    // A refusal names the operands that the memo holds, and a kernel keeps what it computes out of
    // the memo: so the hosts' refusals answer to an evaluator that starts from the hosting memo.
    Evaluator alone = Snapshot::of(hosting).evaluator(nullptr);
    alone.realizer = nullptr;
    EvalResult hosted = hosting.eval(graph(), symbol.node);
    EvalResult wanted = expected || hosted ? expected : alone.eval(graph(), symbol.node);
    if (wanted && hosted ? !agree(*wanted, *hosted, Match::Bits) : shown(wanted) != shown(hosted)) {
      differ(where, "hosted nodes", shown(wanted), shown(hosted));
    }

    if (expected) expected = as_kernels_hold(*expected, width_);
    if (expected && expected->is_list() && expected->as_list().empty()) return;
    auto lowered = [&](Realization realization) {
      return lower::lower_cone(graph(), symbols(), symbol.name, realization);
    };
    for (const engine::Backend& backend : engine::backends()) {
      if (backend.on_device) continue;
      auto kernel = engine::compile(on(backend.target), engine::Purpose::Answer, lowered);
      if (kernel) {
        answer_on(**kernel, symbol, where, words(backend.target).column, expected);
      } else {
        expect_built(backend, engine::Purpose::Answer, lowered(on(backend.target)), where);
      }
    }
    if (Result<lower::Unit> unit = lowered(on(Target::C))) answer_in_c(*unit, where, expected);
    if (Result<lower::Unit> unit = lowered(on(Target::Wasm))) add_module(*std::move(unit), where);
  }

  void add_module(lower::Unit unit, std::string_view where) {
    if (Result<std::vector<std::uint8_t>> module = wasm::module_of(std::move(unit))) {
      comparison_.modules_.push_back(*std::move(module));
      comparison_.module_places_.emplace_back(where);
    }
  }

  void answer_on(engine::Kernel& kernel, const Symbol& symbol, std::string_view where,
                 std::string_view engine, const EvalResult& expected) {
    for (std::size_t slot = 0; slot < kernel.ports().size(); ++slot) {
      const Value* held = document_.evaluator.port(kernel.ports()[slot].name);
      if (!held || !kernel.give(Slot(slot), *held)) return;
    }
    ++comparison_.runs_;
    auto ending = kernel.run();
    if (!ending) {
      expect_own_words(ending.error().text);
      is_beyond_kernels_ = ending.error().is_limit || (expected && is_excused({&symbol.node, 1}));
      if (expected && !is_beyond_kernels_)
        differ(where, engine, shown(expected), ending.error().text);
      return;
    }
    Value got = kernel.take_answer();
    if (expected && agree(*expected, got, Match::Bits)) return;
    differ(where, engine, expected ? exactly(*expected) : shown(expected), exactly(got));
  }

  void answer_in_c(const lower::Unit& unit, const std::string& where, const EvalResult& expected) {
    if (std::exchange(is_beyond_kernels_, false)) return;
    if (expected && expected->is_array() && expected->as_array().count() > most_sites_in_c) return;
    Result<CSuite::Function> function = comparison_.in_c_.define(unit);
    std::optional<CSuite::Call> call = function ? call_of(*function, where) : std::nullopt;
    if (!call) return;
    if (expected) call->expected = {*expected};
    comparison_.in_c_.add(*function, *call);
  }

  // Updates.

  Update compile(std::size_t index) {
    Update update{index};
    const AgentDef& agent = agents()[index];
    if (agent.writes.empty() || agent.precision > width_) return update;
    auto lowered = [&](Target target) {
      return lower::lower_step(graph(), symbols(), agents().subspan(index, 1), agent.writes[0].name,
                               agent.line, on(target));
    };
    Evaluator own = copy();
    for (const engine::Backend& backend : engine::backends()) {
      auto stepper =
          host::Stepper::compile(graph(), symbols(), agents(), index, on(backend.target), own);
      if (stepper) {
        update.steppers.emplace_back(&backend, *std::move(stepper));
      } else {
        expect_built(backend, engine::Purpose::Step, lowered(backend.target),
                     place(agent.line, "the update"));
      }
    }
    if (auto unit = lowered(Target::C)) {
      if (auto function = comparison_.in_c_.define(*unit)) update.in_c = *std::move(function);
    }
    if (auto unit = lowered(Target::Wasm))
      add_module(*std::move(unit), place(agent.line, "the update"));
    if (width_ != Width::F32) return update;
    Result<lower::Unit> unit = lowered(Target::Wgsl);
    if (!unit) return update;
    if (auto shader = sorvel::kernel::wgsl::emit_step(*unit)) {
      comparison_.shaders_.push_back(shader->text);
      comparison_.shader_places_.push_back(place(agent.line, "the update"));
    }
    return update;
  }

  /// Whether the evaluator fired the step.
  bool step(Update& update, std::size_t pass) {
    const AgentDef& agent = agents()[update.index];
    std::string where = place(agent.line, base::format("step {}", pass + 1));
    Evaluator after = copy();
    Result<Step> expected = sorvel_eval::eval::agent::step_agent(graph(), after, agent);
    update.has_failed = !expected;
    if (!expected && ran_out(expected.error())) {
      update.ran_out = true;
      return false;
    }

    is_beyond_kernels_ = false;
    for (auto& [backend, stepper] : update.steppers) {
      step_on(*backend, stepper, agent, where, expected, after);
    }
    if (update.in_c && pass < passes_in_c && !std::exchange(is_beyond_kernels_, false)) {
      step_in_c(*update.in_c, agent, where, expected, after);
    }
    document_.evaluator = std::move(after);
    return expected == Step::Fired;
  }

  std::vector<Value> writes_held(const Update& update) const {
    std::vector<Value> held;
    for (const auto& write : agents()[update.index].writes) {
      held.push_back(*document_.evaluator.port(write.name));
    }
    return held;
  }

  /// A lone update that a kernel steps many times in a row from `start`, as many as there were
  /// passes, lands what the evaluator's steps wrote by the last of them that it took, and stops
  /// where the evaluator's steps failed or found the guard false.
  void run_ahead(Update& update, const Evaluator& start, std::size_t passes,
                 const std::vector<std::vector<Value>>& fired) {
    const AgentDef& agent = agents()[update.index];
    for (auto& [backend, stepper] : update.steppers) {
      if (backend->on_device) continue;
      Evaluator own = Snapshot::of(start).evaluator(nullptr);
      std::uint64_t landed = stepper.run_ahead(graph(), own, passes, false);
      std::string where = place(agent.line, base::format("{} steps in a row", landed));
      if (landed > fired.size() && !update.ran_out) {
        differ(where, words(backend->target).column, base::format("{} steps", fired.size()),
               base::format("{} steps", landed));
      }
      if (landed == 0 || landed > fired.size()) continue;
      for (std::size_t write = 0; write < agent.writes.size(); ++write) {
        const Value& wanted = fired[landed - 1][write];
        const Value& written = *own.port(agent.writes[write].name);
        if (agree(wanted, written, Match::Bits)) continue;
        differ(base::format("{}, `{}`", where, agent.writes[write].name),
               words(backend->target).column, exactly(wanted), exactly(written));
      }
    }
  }

  void step_on(const engine::Backend& backend, host::Stepper& stepper, const AgentDef& agent,
               const std::string& where, const Result<Step>& expected, const Evaluator& after) {
    auto told = [](const Result<Step>& step) {
      return !step ? step.error() : *step == Step::Fired ? "it fires" : "its guard is false";
    };
    Evaluator own = copy();
    if (!stepper.load(graph(), own)) return;
    ++comparison_.runs_;
    auto ending = stepper.run(graph(), own);
    if (!ending) expect_own_words(ending.error().text);
    if (!ending && (ending.error().is_limit || (expected && is_excused(host::roots_of(agent))))) {
      is_beyond_kernels_ |= !backend.on_device;
      return;
    }

    Result<Step> got = Step::Held;
    if (!ending) got = base::Failure(ending.error().text);
    if (ending == engine::Ending::Completed) {
      Result<> landed = stepper.commit(own);
      is_beyond_kernels_ |= !landed;
      got = landed ? Result<Step>(Step::Fired) : base::Failure(landed.error());
    }
    if (expected ? got != expected : got.has_value()) {
      return differ(where, words(backend.target).column, told(expected), told(got));
    }
    for (const auto& write : agent.writes) {
      const Value& wanted = *after.port(write.name);
      const Value& written = *own.port(write.name);
      if (agree(wanted, written, backend.on_device ? Match::Rounding : Match::Bits)) continue;
      differ(base::format("{}, `{}`", where, write.name), words(backend.target).column,
             exactly(wanted), exactly(written));
    }
  }

  void step_in_c(const CSuite::Function& function, const AgentDef& agent, const std::string& where,
                 const Result<Step>& expected, const Evaluator& after) {
    std::optional<CSuite::Call> call = call_of(function, where);
    if (!call) return;
    if (expected) call->expected.emplace();
    for (const PortSlot& port : function.unit.ports) {
      call->output_sites.push_back(0);
      if (!port.written) continue;
      if (expected == Step::Fired)
        call->expected->push_back(as_kernels_hold(*after.port(port.name), width_));
      if (!port.is_field()) continue;
      auto write = std::ranges::find(agent.writes, port.name, &sorvel::graph::NamedNode::name);
      auto plan = host::WriteBox::plan(graph(), port, write->node);
      auto box = plan ? plan->now(graph(), document_.evaluator) : base::Failure(plan.error());
      if (!box || (*box)->count() > most_sites_in_c) return;
      call->output_sites.back() = (*box)->count();
    }
    comparison_.in_c_.add(function, *call);
  }

  Comparison& comparison_;
  std::string path_;
  Width width_;
  Document document_;
  /// The last run met a stated limit of kernels, or a refusal that is its host's to make.
  bool is_beyond_kernels_ = false;
};

void Comparison::add(std::string_view source, const std::string& path, std::size_t passes) {
  for (Width width : {Width::F64, Width::F32}) Trial(*this, source, path, width).run(passes);
}

std::vector<std::string> Comparison::finish() {
  for (std::string& fault : in_c_.run()) faults_.push_back(std::move(fault));
  std::vector<std::string> module_verdicts = validate_wasm(modules_);
  for (std::size_t module = 0; module < module_verdicts.size(); ++module) {
    if (module_verdicts[module].empty()) continue;
    faults_.push_back(
        base::format("{}, as a module\n{}", module_places_[module], module_verdicts[module]));
  }
  if (shaders_.empty()) return faults_;
  std::vector<std::string> verdicts = validate_wgsl(shaders_);
  for (std::size_t shader = 0; shader < verdicts.size(); ++shader) {
    if (verdicts[shader].empty()) continue;
    faults_.push_back(
        base::format("{}, as a shader\n{}", shader_places_[shader], verdicts[shader]));
  }
  return faults_;
}

}  // namespace test
