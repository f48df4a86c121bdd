#include "sorvel-eval/eval/seed.h"

#include <unordered_map>

#include "sorvel-eval/arith/construct.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/eval/embed.h"
#include "sorvel-eval/eval/tables.h"
#include "sorvel-eval/eval/view/notices.h"
#include "sorvel/present/literal.h"
#include "sorvel/value/rational.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::eval::seed {
namespace {

using sorvel::graph::Symbol;
using value::Child;

/// Whether the run's value of a `state` port that states no fiber can stand for the text's.
bool same_sort(const Value& a, const Value& b) {
  if (a.is_number()) return b.is_number();
  return a.kind() == b.kind() &&
         (a.is_bool() || a.is_str() || a.is_array() || a.is_list() || a.is_none());
}

/// `(A: v)`, the short form of a variant, as a value of the sum `fiber`; nothing for any other
/// value, or where `fiber` is no sum that names the variant. A document writes it where a sum is
/// stated, and a value given from outside takes the same form.
std::optional<Value> as_variant(const value::Elem& fiber, const Value& given) {
  const value::SumDef* sum = fiber.sum_def();
  const value::ArrayData* site = given.if_array();
  const value::ProductDef* product =
      site && site->rank() == 0 ? site->elem().product_def() : nullptr;
  if (!sum || !product || !product->name.empty() || product->fields.size() != 1) return {};
  std::optional<value::SumDef::Variant> variant = sum->variant(product->fields[0].name);
  if (!variant) return {};
  // A product of one field has that field's planes.
  Value payload =
      Value::array(value::ArrayData::from_planes({}, product->fields[0].fiber, site->planes()));
  Result<Value> made = arith::fiber::variant_ctor(fiber, variant->index, payload);
  return made ? std::optional(*std::move(made)) : std::nullopt;
}

/// A generic sum's variant, as `Move(Rest: 2.5)`, held at the wider instance `fiber` where a value
/// given from outside reads it at a lower width: the variant is built at the lowest width that
/// holds its payload, and a port of a known instance takes it there, as a statement in the
/// document would. Nothing where `given` is no single variant of a narrower instance of that sum,
/// or `fiber` cannot hold its payload.
std::optional<Value> at_instance(const value::Elem& fiber, const Value& given) {
  const value::SumDef* sum = fiber.sum_def();
  const value::ArrayData* site = given.if_array();
  const value::SumDef* own = site && site->rank() == 0 ? site->elem().sum_def() : nullptr;
  if (!sum || !own || site->elem().dim() >= fiber.dim() || own->name.empty() ||
      own->name != sum->name || own->names() != sum->names()) {
    return {};
  }
  auto variant = static_cast<std::size_t>(site->int_at(0));
  Result<Value> payload = arith::fiber::sum_payload(given, variant);
  if (!payload) return {};
  Result<Value> made = arith::fiber::variant_ctor(fiber, variant, *payload);
  return made ? std::optional(*std::move(made)) : std::nullopt;
}

/// One pass over the ports of a document.
class Seeding {
 public:
  Seeding(const Graph& graph, std::span<const Symbol> symbols, Evaluator& evaluator)
      : graph_(graph), evaluator_(evaluator), tables_(evaluator.tables()) {
    for (const Symbol& symbol : symbols) {
      if (symbol.port) declared_.try_emplace(symbol.name, &symbol);
    }
  }

  std::vector<std::string> seed_all(std::span<const std::string> order) && {
    if (std::exchange(tables_.seeded_revision, graph_.revision()) != graph_.revision()) {
      evaluator_.forget_all();
    }
    forget_undeclared();
    for (const auto& [name, symbol] : declared_) declare(*symbol);
    for (const std::string& name : order) {
      if (const Symbol* symbol = declaration(name)) seed(*symbol);
    }
    return std::move(messages_);
  }

  std::vector<std::string> seed_missing(std::span<const std::string> order) && {
    for (const std::string& name : order) {
      const Symbol* symbol = declaration(name);
      if (!symbol || evaluator_.port(name)) continue;
      if (std::optional<Value> value = stated_value(*symbol)) {
        evaluator_.seed_port(name, *std::move(value));
      }
    }
    return std::move(messages_);
  }

 private:
  const Symbol* declaration(std::string_view name) const {
    auto found = declared_.find(name);
    return found == declared_.end() ? nullptr : found->second;
  }

  Port& port_of(const Symbol& symbol) { return tables_.ports[tables_.ports.intern(symbol.name)]; }

  void forget_undeclared() {
    for (PortId id : tables_.ports.ids()) {
      Port& port = tables_.ports[id];
      if (declaration(port.name) || is_instance_port(port.name)) continue;
      if (port.value || port.error) tables_.invalidate(id);
      port = {.name = port.name, .stamp = port.stamp, .alone = port.alone};
    }
  }

  void declare(const Symbol& symbol) {
    Port& port = port_of(symbol);
    port.durable = !symbol.port->state;
    port.stated = nullptr;
    if (auto stated = symbol.port->stated) {
      port.stated = std::make_shared<sorvel::graph::fit::Stated>(graph_.stated(*stated));
    }
  }

  void seed(const Symbol& symbol) {
    NodeId initial = symbol.port->init;
    std::optional<NodeId> last_initial = std::exchange(port_of(symbol).initial, std::nullopt);
    std::optional<Value> stated = stated_value(symbol);
    if (!stated) return;
    port_of(symbol).initial = initial;
    port_of(symbol).error.reset();

    std::optional<Value> kept = kept_value(symbol, *stated);
    if (!kept) return evaluator_.seed_port(symbol.name, *std::move(stated));
    if (last_initial && last_initial != initial && *kept != *stated) {
      std::string shown = view::show(*kept);
      evaluator_.notices.push_back(base::format(
          "`{}` keeps the run's {} while the text states {} — a `state` keeps its value across a "
          "text commit; reset the state to take the text's value",
          symbol.name, shown, text_side(shown, view::show(*stated))));
    }
    tables_.replace_value(tables_.ports.intern(symbol.name), std::move(kept));
  }

  /// The text's value as the notice of a kept state names it. A field without a literal shows as
  /// its kind, which two unequal values may share; then the difference is in the elements.
  static std::string text_side(std::string_view kept, std::string stated) {
    if (stated == kept) return "other elements of that kind";
    return stated;
  }

  /// What the override or the text gives the port; nothing, and a message, when that fails.
  std::optional<Value> stated_value(const Symbol& symbol) {
    auto override = evaluator_.overrides.find(symbol.name);
    std::optional<Value> value = override != evaluator_.overrides.end()
                                     ? overridden(symbol, override->second)
                                     : initial_value(symbol);
    if (!value) return std::nullopt;
    if (!symbol.port->stated) value = at_inferred_fiber(symbol, *std::move(value));
    if (symbol.port->state) return value;
    std::optional<std::string> refusal = sorvel::literal::durable_refusal(symbol.name, *value);
    return refusal ? failed(symbol, *refusal, Halt(*refusal)) : value;
  }

  std::optional<Value> overridden(const Symbol& symbol, const Value& override) {
    if (!symbol.port->stated) return promoted_to(evaluator_, graph_, symbol.port->init, override);
    const sorvel::graph::fit::Stated& stated = graph_.stated(*symbol.port->stated);
    std::optional<Value> read = as_variant(stated.fit.fiber, override);
    // A bare generic takes any of its instances, and so the one that the text's initial holds.
    const value::Elem* instance =
        stated.fit.one_of.empty() ? &stated.fit.fiber : known_fiber(symbol.port->init);
    if (!read && instance) read = at_instance(*instance, override);
    Result<Value> held = stated.hold(read.value_or(override));
    if (held) return *std::move(held);
    return failed(symbol, base::format("the override for `{}`: {}", symbol.name, held.error()));
  }

  std::optional<Value> initial_value(const Symbol& symbol) {
    EvalResult result = evaluator_.eval_capped(graph_, symbol.port->init);
    if (result) return *std::move(result);
    const Halt& halt = result.error();
    return failed(symbol, base::format("initial for `{}`: {}", symbol.name, halt.text()),
                  halt.is_stop() ? std::nullopt : std::optional(halt));
  }

  /// A port that starts at 0 and is written 0.5 holds Reals from the start.
  Value at_inferred_fiber(const Symbol& symbol, Value value) const {
    const value::Elem* known = known_fiber(symbol.node);
    if (!known) return value;
    if (std::optional<Value> wider = embedded(value, *known)) return *std::move(wider);
    return at_instance(*known, value).value_or(std::move(value));
  }

  /// The fiber that the kind analysis found for a single value, where it found one.
  const value::Elem* known_fiber(NodeId node) const {
    const auto* kind = graph_.kind(node);
    const auto* known = kind ? kind->as<sorvel::graph::kind::Case::Elem>() : nullptr;
    return known ? &known->elem : nullptr;
  }

  /// The run's value of a `state` port, when it outlasts a text that states `stated`.
  std::optional<Value> kept_value(const Symbol& symbol, const Value& stated) const {
    const Value* run = evaluator_.port(symbol.name);
    if (!run || !symbol.port->state || evaluator_.overrides.contains(symbol.name)) {
      return std::nullopt;
    }
    if (!symbol.port->stated) return same_sort(*run, stated) ? std::optional(*run) : std::nullopt;
    Result<Value> held = graph_.stated(*symbol.port->stated).hold(*run);
    return held ? std::optional(*std::move(held)) : std::nullopt;
  }

  /// A port that holds a value keeps it. Reads of any other answer `error` from now on.
  std::optional<Value> failed(const Symbol& symbol, std::string_view why,
                              std::optional<Halt> error = std::nullopt) {
    messages_.push_back(base::format("line {}: {}", symbol.line, why));
    if (Port& port = port_of(symbol); !port.value) {
      if (error) port.error = std::move(error);
      evaluator_.invalidate_port(symbol.name);
    }
    return std::nullopt;
  }

  const Graph& graph_;
  Evaluator& evaluator_;
  Tables& tables_;
  std::unordered_map<std::string_view, const Symbol*> declared_;
  std::vector<std::string> messages_;
};

/// How many blocks deep `contained` looks.
constexpr std::size_t deepest_block = 8;

void collect_failures(const Evaluator& evaluator, const Value& value, std::size_t depth,
                      std::vector<std::string>& failures) {
  const auto* block = value.is_view() ? value.as_view().as<value::ViewVal::Block>() : nullptr;
  if (!block || depth > deepest_block) return;
  auto look_into = [&](const Value& cell) {
    collect_failures(evaluator, cell, depth + 1, failures);
  };
  for (const std::vector<Child>& row : block->rows) {
    for (const Child& cell : row) {
      if (const auto* held = cell.as<Child::Val>()) {
        look_into(held->value);
      } else if (const auto* walk = cell.as<Child::Walk>()) {
        for (const Value& item : walk->items) look_into(item);
      } else if (const auto* failure = cell.as<Child::Failed>()) {
        failures.push_back(failure->why);
      } else if (const EvalResult* result = evaluator.current(cell.node)) {
        const EvalError* refusal = refusal_of(*result);
        if (!refusal) look_into(**result);
        if (refusal && refusal->message != did_not_elaborate) failures.push_back(refusal->text());
      }
    }
  }
}

}  // namespace

std::vector<std::string> seed_ports(const Graph& graph, std::span<const Symbol> symbols,
                                    std::span<const std::string> order, Evaluator& evaluator) {
  return Seeding(graph, symbols, evaluator).seed_all(order);
}

std::vector<std::string> seed_missing_ports(const Graph& graph, std::span<const Symbol> symbols,
                                            std::span<const std::string> order,
                                            Evaluator& evaluator) {
  return Seeding(graph, symbols, evaluator).seed_missing(order);
}

Value promoted_to(Evaluator& evaluator, const Graph& graph, NodeId initial, Value value) {
  EvalResult stated = evaluator.eval_capped(graph, initial);
  if (!stated || !stated->is_real()) return value;
  if (value.is_int()) return Value::real(static_cast<double>(value.as_int()));
  if (value.is_array() && value::rational::is_rational(value.as_array().elem())) {
    return Value::array(value::rational::derationalize(value.as_array()));
  }
  return value;
}

std::vector<std::string> contained(const Evaluator& evaluator, const Value& value) {
  std::vector<std::string> failures;
  collect_failures(evaluator, value, 0, failures);
  return failures;
}

}  // namespace sorvel_eval::eval::seed
