#include "tests/lowering/lowered.h"

#include <utility>

#include "sorvel/kernel/lower/walk.h"
#include "sorvel/value/num.h"
#include "tests/backends/engines.h"

namespace sorvel::kernel::lower {
namespace {

using value::ArrayData;
using value::Value;

test::Document::Evaluator evaluator_at(Width width) {
  test::Document::Evaluator evaluator;
  evaluator.width = width;
  return evaluator;
}

/// None for `none`. A List must hold Ints or Reals.
std::optional<ArrayData> as_array(const Value& value) {
  if (value.is_array()) return value.as_array();
  if (value.is_real()) return ArrayData::rank0(value::Elem::real(), {value.as_real()});
  if (value.is_bool()) return ArrayData::rank0(value::Elem::boolean(), {1.0 * value.as_bool()});
  if (value.is_int()) {
    return ArrayData::from_planes({}, value::Elem::integer(),
                                  {ArrayData::ints({value.as_int()}).plane(0)});
  }
  if (!value.is_list()) return std::nullopt;
  std::vector<double> items;
  for (const Value& item : value.as_list()) {
    items.push_back(item.is_int() ? item.as_int() : item.as_real());
  }
  return ArrayData::series(std::move(items));
}

}  // namespace

Lowered::Lowered(std::string_view source, Width width)
    : test::Document(source, "test.sorv", evaluator_at(width)), width_(width) {
  if (!messages.empty()) throw std::runtime_error(messages.front());
  if (!seeding_failures.empty()) throw std::runtime_error(seeding_failures.front());
}

Result<Unit> Lowered::cone(Target target, std::string_view name) const {
  return lower_cone(graph, elaborated.symbols, name, spec::Realization::faithful(target, width_));
}

Result<Unit> Lowered::batch(Target target) const {
  const graph::AgentDef& update = elaborated.agents.at(0);
  return lower_step(graph, elaborated.symbols, elaborated.agents, update.writes.front().name,
                    update.line, spec::Realization::faithful(target, width_));
}

std::vector<PortInput> Lowered::inputs(const Unit& unit) {
  std::vector<PortInput> inputs;
  for (const PortSlot& port : unit.ports) {
    std::optional<ArrayData> held = as_array(*evaluator.port(port.name));
    inputs.push_back({held, held ? held->count() : 0});
  }
  return inputs;
}

std::uint64_t Lowered::bytecode_instructions(const Unit& unit) {
  return lower::bytecode_instructions(unit, inputs(unit));
}

std::string Lowered::run(const Result<Unit>& unit) {
  if (!unit) return "not compiled: " + unit.error();
  std::vector<PortInput> inputs = this->inputs(*unit);
  switch (unit->realization.target) {
    case Target::C: return in_c(*unit, inputs);
    case Target::Wgsl: return on_device(*unit, inputs, 0);
    case Target::Evaluator:
    case Target::Bytecode:
    case Target::Wasm: return on_bytecode(*unit, inputs);
  }
  std::unreachable();
}

std::string Lowered::evaluated() {
  auto result = eval("main");
  if (!result) return "refused";
  std::optional<ArrayData> answer = as_array(*result);
  return answer ? std::string(base::trim(shown(*answer))) : "none";
}

std::string Lowered::stepped() {
  auto fired = step();
  if (!fired) return "refused";
  if (*fired == sorvel_eval::eval::agent::Step::Held) return "guard false";
  std::string text;
  for (const graph::Symbol& port : elaborated.symbols) {
    if (!std::ranges::count(elaborated.agents[0].writes, port.name, &graph::NamedNode::name))
      continue;
    std::optional<ArrayData> held = as_array(*evaluator.port(port.name));
    if (!held) text += "none ";
    for (std::size_t j = 0; held && j < held->elem().dim(); ++j) {
      std::string plane = shown(ArrayData::from_planes(
          {held->count()}, value::Elem::of(held->elem().leaf_at(j)), {held->plane(j)}));
      text += plane.substr(0, plane.find('@'));
    }
  }
  return std::string(base::trim(text));
}

bool folds_in_parts(const Unit& unit) {
  return any_statement(unit.body, [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    return alloc && unit.reg(alloc->reg).name.ends_with("_parts");
  });
}

bool tests_spans(const Unit& unit, Ex condition) {
  auto port = unit.exprs.as<ex::Port>(condition);
  auto both = unit.exprs.as<ex::Bin>(condition);
  if (both && both->op == BOp::And) {
    return tests_spans(unit, both->left) && tests_spans(unit, both->right);
  }
  if (port) return port->part == PortPart::Bounded;
  // The unit's own test of a single value's span.
  auto compared = both ? unit.exprs.as<ex::Port>(both->left) : std::nullopt;
  return compared && (both->op == BOp::IGe || both->op == BOp::ILe) &&
         (compared->part == PortPart::Scalar || compared->part == PortPart::Comp);
}

std::optional<Reg> plainly_added_to(const Unit& unit, const Stmt& statement) {
  const auto* assign = statement.as<stmt::Assign>();
  auto added = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
  auto read = added && added->op == BOp::IAdd ? unit.exprs.as<ex::R>(added->left) : std::nullopt;
  return read && read->reg == assign->reg ? std::optional(assign->reg) : std::nullopt;
}

}  // namespace sorvel::kernel::lower
