#include "sorvel/kernel/lower/lower.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/text.h"
#include "sorvel/kernel/kinds/nodes.h"
#include "sorvel/kernel/lower/levels.h"
#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/kernel/lower/prove_rings.h"
#include "sorvel/kernel/lower/slots.h"
#include "sorvel/kernel/lower/truth_planes.h"
#include "sorvel/kernel/lower/write_boxes.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::lower {

// The units that answer a value.

namespace {

Result<NodeId> derived_binding(std::span<const graph::Symbol> symbols, std::string_view name) {
  const graph::Symbol* found = find_symbol(symbols, name);
  if (!found) {
    std::vector<std::string_view> derived;
    for (const graph::Symbol& symbol : symbols) {
      if (!symbol.port) derived.push_back(symbol.name);
    }
    return base::fail("`{}` is not a binding in this document — the derived bindings are: {}", name,
                      base::join(derived, ", "));
  }
  if (found->port) {
    return base::fail(
        "`{}` is a port — a port is state the kernel reads as an input (A1); name a derived "
        "binding over it",
        name);
  }
  return found->node;
}

/// Lowers the whole cone into `lowering`'s unit, with `root` as its answer.
Result<> finish_cone(Lowering lowering, const Cone& cone, NodeId root) {
  install_guards(lowering, cone, {&root, 1});
  TRY(lower_closed(lowering, cone.nodes, cone.stated, [&](NodeId node) { return node == root; }));
  Unit& unit = lowering.context.unit;
  unit.answer = lowering.bindings.value_of(root);
  unit.answer_fiber = lowering.context.elem_of(root);
  unit.present = lowering.bindings.presence(root);
  if (const auto* field = std::get_if<val::Field>(&*unit.answer)) {
    std::erase_if(lowering.emitter.scratch(), [&](Reg plane) {
      return std::ranges::count(field->planes, lowering.build.r(plane)) > 0;
    });
  }
  lowering.emitter.finish();
  return prove_rings(unit, GuardedReads::Checked);
}

NodeSet supplied(std::span<const Cut> cuts) {
  NodeSet nodes;
  for (const Cut& cut : cuts) nodes.insert(cut.node);
  return nodes;
}

/// A port slot for each cut that the cone reaches, after the ports that it reads.
std::unordered_map<NodeId, Slot> cut_slots(Unit& unit, const kinds::Kinds& kinds, const Cone& cone,
                                           std::span<const Cut> cuts) {
  std::unordered_map<NodeId, Slot> port_fed;
  for (const Cut& cut : cuts) {
    if (!std::ranges::binary_search(cone.nodes, cut.node)) continue;
    port_fed.emplace(cut.node, Slot(unit.ports.size()));
    unit.ports.emplace_back(cut.name, kinds.elem(kinds.of(cut.node)), cut.rank);
  }
  return port_fed;
}

}  // namespace

Result<Unit> lower_cone(const Graph& graph, std::span<const graph::Symbol> symbols,
                        std::string_view name, spec::Realization realization,
                        std::span<const Cut> cuts) {
  num::Scope width(realization.run);
  NodeId root = TRY(derived_binding(symbols, name));
  Cone cone = TRY(cuts.empty() ? classify(graph, root) : classify_cut(graph, root, supplied(cuts)));
  TRY(unfibered_ports(graph, symbols, cone.ports));
  kinds::Kinds kinds = TRY(kinds::admit_unit(graph, symbols, cone, {&root, 1},
                                             cuts.empty() ? std::nullopt : std::optional(cuts)));
  if (KernelKind kind = kinds.of(root); !kind.has_value() || kind == KernelKind::truth()) {
    return base::fail(
        "a kernel must emit a number, a field, or a field of truth; `{}` returns a {}", name,
        kinds.word(kind));
  }

  Unit unit = empty_unit(name, realization, symbols, read_ports(kinds, cone), kinds);
  std::unordered_map<NodeId, Slot> port_fed = cut_slots(unit, kinds, cone, cuts);
  TRY(finish_cone(Lowering(unit, kinds, std::move(port_fed)), cone, root));
  return unit;
}

Result<Unit> lower_cut(const Graph& graph, std::span<const graph::Symbol> symbols, NodeId node,
                       std::string_view name, std::span<const Cut> cuts,
                       spec::Realization realization) {
  num::Scope width(realization.run);
  Cone cone = TRY(classify_cut(graph, node, supplied(cuts)));
  TRY(unfibered_ports(graph, symbols, cone.ports));
  kinds::Kinds kinds = TRY(kinds::admit_unit(graph, symbols, cone, {&node, 1}, cuts));
  if (KernelKind kind = kinds.of(node); !kind.is_field()) {
    return base::fail("`{}` is a {} rather than a field, which the session holds directly", name,
                      kinds.word(kind));
  }

  Unit unit = empty_unit(name, realization, symbols, read_ports(kinds, cone), kinds);
  std::unordered_map<NodeId, Slot> port_fed = cut_slots(unit, kinds, cone, cuts);
  TRY(finish_cone(Lowering(unit, kinds, std::move(port_fed)), cone, node));
  return unit;
}

// The driver of a step: the guard, then every right-hand side, and only then the writes.

namespace {

using graph::AgentDef;
using graph::NamedNode;
using spec::Target;
using Symbols = std::span<const graph::Symbol>;

/// "3", "3 and 7", "3, 7 and 12".
std::string line_list(std::span<const AgentDef* const> updates) {
  std::string list;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (i > 0) list += i + 1 == updates.size() ? " and " : ", ";
    list += std::to_string(updates[i]->line);
  }
  return list;
}

/// "{ a, b }, { c }".
std::string written_ports(std::span<const AgentDef> updates) {
  std::vector<std::string> batches;
  for (const AgentDef& update : updates) {
    std::vector<std::string_view> names;
    for (const NamedNode& write : update.writes) names.push_back(write.name);
    batches.push_back(base::format("{{ {} }}", base::join(names, ", ")));
  }
  return base::join(batches, ", ");
}

Result<KernelKind> declared_kind(kinds::Kinds& kinds, Symbols symbols, const graph::Symbol& port) {
  if (is_optional_port(kinds.graph(), port)) {
    if (Result<KernelKind> stated = kinds.read(port.node)) return stated;
  }
  return kinds::admit(symbols, port.port->init, kinds);
}

/// The kinds of the ports that a batch reads or writes, once each write is seen to fit its port.
Result<PortKinds> check_writes(kinds::Kinds& kinds, Symbols symbols, const Cone& cone,
                               const AgentDef& update) {
  PortKinds ports = read_ports(kinds, cone);
  for (const NamedNode& write : update.writes) {
    const graph::Symbol* port = find_symbol(symbols, write.name);
    if (!port) base::unreachable("an agent writes declared ports");
    if (!port->port) base::unreachable("a port carries an initial (A2)");
    if (!ports.contains(write.name)) {
      KernelKind declared = TRY(declared_kind(kinds, symbols, *port));
      ports.emplace(write.name, declared);
    }
    KernelKind held = ports.at(write.name);
    KernelKind written = kinds.of(write.node);
    bool clears = written.is(KernelKind::None) && is_optional_port(kinds.graph(), *port);
    if (!clears && written != held) {
      return base::fail(
          "a write must return what its port holds (A2: the initial declares what a port is); "
          "`{} <- …` returns {} where the port holds {} — shapes are fixed in a kernel",
          write.name, kinds.fiber_word(written), kinds.fiber_word(held));
    }
    if (!held.has_value()) return base::Failure(unfibered_note(write.name, port->port->fiber));
  }
  return ports;
}

class Batch {
 public:
  Batch(Unit& unit, kinds::Kinds& kinds, const Cone& cone, const AgentDef& update,
        std::unordered_map<NodeId, Slot> port_fed, std::span<const Cut> cuts)
      : lowering_(unit, kinds, std::move(port_fed)),
        cone_(cone),
        cuts_(cuts),
        update_(update),
        remaining_(cone.nodes) {}

  Result<> lower(std::span<const NodeId> conjuncts, std::span<const NodeId> roots) {
    hold_written_boxes();
    hold_cut_boxes();
    install_guards(lowering_, cone_, roots);
    NodeSet needed(roots.begin(), roots.end());
    if (!conjuncts.empty()) TRY(test_guard(conjuncts, needed));
    first_after_guard_ = lowering_.emitter.block().size();
    TRY(lower_closed(lowering_, remaining_, cone_.stated,
                     [&](NodeId node) { return needed.contains(node); }));
    for (const NamedNode& write : update_.writes) TRY(commit(write));
    lowering_.emitter.finish();
    return prove_rings(lowering_.context.unit, GuardedReads::Checked);
  }

 private:
  Result<> test_guard(std::span<const NodeId> conjuncts, NodeSet needed) {
    Cone guard = TRY(classify_batch(lowering_.context.graph, conjuncts));
    // An open node is lowered anew in each loop, and what the guard reads as written a right-hand
    // side may yet read as a value.
    std::erase_if(remaining_, [&](NodeId node) {
      return std::ranges::binary_search(guard.nodes, node) &&
             !lowering_.context.graph.is_open(node) && !guard.stated.contains(node);
    });
    for (NodeId node : remaining_) {
      for (NodeId operand : children(lowering_.context.graph, node)) needed.insert(operand);
    }
    TRY(lower_closed(lowering_, guard.nodes, guard.stated,
                     [&](NodeId node) { return needed.contains(node); }));

    std::optional<Ex> holds;
    for (NodeId conjunct : conjuncts) {
      lowering_.guards.check_present(conjunct, Arms());
      holds = lowering_.build.join(BOp::And, holds, lowering_.values.truth_at(conjunct));
    }
    Block stop = lowering_.emitter.releases();
    stop.push_back(stmt::Return{});
    lowering_.emitter.emit(stmt::If{lowering_.build.logical_not(*holds), std::move(stop), {}});
    return {};
  }

  /// Bytecode and wasm take a port that the batch writes over a stated box as holding that box, so
  /// that its reads' offsets, and the rows' bounds and bases, are constants of the unit. The other
  /// back ends serve every box with one unit.
  void hold_written_boxes() {
    Context& context = lowering_.context;
    Target target = context.unit.realization.target;
    if (target != Target::Bytecode && target != Target::Wasm) return;
    for (const NamedNode& write : update_.writes) {
      Slot slot = context.slot_of(write.name);
      const PortSlot& port = context.unit.port(slot);
      // An optional port may hold none, which a check of its box would take for another box.
      if (!port.is_field() || !port.boxed || port.optional) continue;
      std::optional<std::vector<StatedAxis>> box = stated_box(context.graph, write.node);
      if (box && box->size() == port.rank) context.held_boxes.emplace(slot.index, *std::move(box));
    }
  }

  /// A cut whose value the host computed before the unit was made stands over the same box at
  /// every run, so that its reads' offsets, and the bounds that it gives rows, are constants too.
  void hold_cut_boxes() {
    Context& context = lowering_.context;
    for (const Cut& cut : cuts_) {
      auto slot = context.port_fed.find(cut.node);
      if (slot == context.port_fed.end() || cut.box.size() != cut.rank) continue;
      context.held_boxes.emplace(slot->second.index, cut.box);
    }
  }

  /// No write can change what another one reads: a single port was read into registers, and the
  /// planes of a field are written to buffers of their own.
  Result<> commit(const NamedNode& write) {
    Slot slot = lowering_.context.slot_of(write.name);
    std::optional<Ex> present = lowering_.bindings.presence(write.node);
    if (lowering_.context.unit.port(slot).optional) {
      lowering_.emitter.emit(stmt::PortSet{slot, PortPart::OutPresent, 0,
                                           present.value_or(lowering_.build.boolean(true))});
    } else if (present) {
      return base::fail(
          "`{0} <- …` writes a value that may be absent into a port whose declaration states no "
          "union — state it, `{0}: T|None` (R:absence-value, R:stated-fiber)",
          write.name);
    }

    KernelKind kind = lowering_.context.kinds.of(write.node);
    if (kind.is_single()) set_single(slot, write.node);
    if (!kind.is_field()) return {};
    if (!present && hands_over(slot, write.node)) return {};
    val::Field field = lowering_.bindings.field_of(write.node);
    if (present) {
      lowering_.emitter.emit(
          stmt::If{*present, lowering_.emitter.scope([&] { copy_field(slot, field); }), {}});
    } else if (!compute_in_place(write, slot, field)) {
      copy_field(slot, field);
    }
    return {};
  }

  /// Bytecode and wasm commit a field port that a write gives the plain value of another one by
  /// handing it the buffers that held that value before the step, which never change between
  /// steps, so the step copies no plane. The other back ends copy it.
  bool hands_over(Slot slot, NodeId value) {
    Context& context = lowering_.context;
    Target target = context.unit.realization.target;
    if (target != Target::Bytecode && target != Target::Wasm) return false;
    const auto* read = context.graph.as<Op::Port>(value);
    if (!read) return false;
    Slot from = context.slot_of(read->name);
    PortSlot& port = context.unit.ports[slot.index];
    if (port.optional || context.unit.port(from).optional) return false;
    port.takes = from;
    return true;
  }

  void set_single(Slot slot, NodeId value) {
    const PortSlot& port = lowering_.context.unit.port(slot);
    if (port.is_truth())
      return lowering_.emitter.emit(
          stmt::PortSet{slot, PortPart::Bool, 0, lowering_.values.truth_at(value)});
    PortPart part = port.is_scalar() ? PortPart::Scalar : PortPart::Comp;
    for (std::uint32_t j = 0; j < port.dim(); ++j) {
      lowering_.emitter.emit(stmt::PortSet{slot, part, j, single_leaf(port, j, value)});
    }
  }

  /// A leaf of a single value as its word holds it. A Bool leaf among others is the Real 1 or 0, as
  /// the host lays it out, so that the next step may read the word that this one wrote.
  Ex single_leaf(const PortSlot& port, std::uint32_t leaf, NodeId value) {
    Builder& build = lowering_.build;
    Ex written = lowering_.values.at(value, leaf);
    if (port.leaf(leaf) == value::Leaf::Bool) written = build.conv(written, Ty::Bool);
    return build.conv(written, carrier(port.leaf(leaf)));
  }

  void copy_field(Slot slot, const val::Field& field) {
    lowering_.emitter.emit(write_fit(lowering_.build, slot, field.count));
    for (std::uint32_t j = 0; j < field.planes.size(); ++j) {
      if (lowering_.context.unit.port(slot).leaf(j) != value::Leaf::Bool) {
        lowering_.emitter.emit(stmt::OutCopy{slot, j, field.planes[j], field.count});
        continue;
      }
      lowering_.emitter.for_each_site("i", field.count, [&](Ex site) {
        lowering_.emitter.emit(
            stmt::OutStore{slot, j, site, lowering_.build.load(field.planes[j], site)});
      });
    }
  }

  /// Has the field computed straight into the port's buffers, if its planes are scratch of just its
  /// size. A false guard must leave the buffers alone, so the guard's own planes never are. A
  /// buffer of a Bool leaf holds bytes that nothing else reads, so its plane must only be stored
  /// to, and no other write may copy it.
  bool compute_in_place(const NamedNode& write, Slot slot, const val::Field& field) {
    std::span<const Stmt> after_guard =
        std::span(lowering_.emitter.block()).subspan(first_after_guard_);
    std::vector<Reg> planes;
    for (Ex plane : field.planes) {
      std::optional<Reg> taken = scratch_taken(lowering_, after_guard, plane, field.count);
      if (!taken) return false;
      planes.push_back(*taken);
    }
    for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
      if (lowering_.context.unit.port(slot).leaf(leaf) != value::Leaf::Bool) continue;
      if (!only_stored(lowering_.build, lowering_.emitter.block(), planes[leaf]) ||
          copied_by_another(write, field.planes[leaf])) {
        return false;
      }
    }
    write_through(lowering_.build, lowering_.emitter.block(), planes, field.count, slot);
    for (Reg plane : planes) std::erase(lowering_.emitter.scratch(), plane);
    return true;
  }

  /// Whether a write of the batch other than `write` takes a field with `plane` among its planes.
  bool copied_by_another(const NamedNode& write, Ex plane) {
    return std::ranges::any_of(update_.writes, [&](const NamedNode& other) {
      if (&other == &write || !lowering_.context.kinds.of(other.node).is_field()) return false;
      return std::ranges::count(lowering_.bindings.field_of(other.node).planes, plane) > 0;
    });
  }

  Lowering lowering_;
  const Cone& cone_;
  std::span<const Cut> cuts_;
  const AgentDef& update_;
  std::vector<NodeId> remaining_;  ///< The nodes that the guard has not computed.
  std::size_t first_after_guard_ = 0;
};

}  // namespace

Result<const AgentDef*> pick_update(std::span<const AgentDef> updates, std::string_view port,
                                    std::optional<std::size_t> line) {
  if (updates.empty()) {
    return base::fail(
        "this document declares no `every` block — the step unit is an update's batch");
  }
  std::vector<const AgentDef*> writers;
  for (const AgentDef& update : updates) {
    if (std::ranges::count(update.writes, port, &NamedNode::name) > 0) writers.push_back(&update);
  }
  if (writers.empty()) {
    return base::fail("no update writes `{}` — the document's updates write {}", port,
                      written_ports(updates));
  }
  if (line) {
    auto chosen = std::ranges::find(writers, *line, &AgentDef::line);
    if (chosen != writers.end()) return *chosen;
    return base::fail("no update at line {} writes `{}` — the updates writing it stand at line {}",
                      *line, port, line_list(writers));
  }
  if (writers.size() == 1) return writers.front();
  return base::fail(
      "{} updates write `{}` — name one with `--line`: the updates writing it stand at line {}",
      writers.size(), port, line_list(writers));
}

std::vector<NodeId> kernel_guard(const Graph& graph, const AgentDef& update) {
  return update.guard ? conjuncts(graph, *update.guard) : std::vector<NodeId>();
}

Result<Unit> lower_step(const Graph& graph, Symbols symbols, std::span<const AgentDef> updates,
                        std::string_view port, std::optional<std::size_t> line,
                        spec::Realization realization, std::span<const Cut> cuts) {
  num::Scope width(realization.run);
  const AgentDef& update = *TRY(pick_update(updates, port, line));
  std::vector<NodeId> guard = kernel_guard(graph, update);
  std::vector<NodeId> roots = guard;
  for (const NamedNode& write : update.writes) roots.push_back(write.node);

  // The whole batch is admitted first, so that a step refuses just what it would compute itself.
  using Admitted = std::pair<kinds::Kinds, PortKinds>;
  auto admit = [&](const Cone& cone, std::optional<std::span<const Cut>> held) -> Result<Admitted> {
    TRY(unfibered_ports(graph, symbols, cone.ports));
    kinds::Kinds kinds = TRY(kinds::admit_unit(graph, symbols, cone, roots, held, update.writes));
    if (std::ranges::any_of(guard,
                            [&](NodeId node) { return kinds.of(node) != KernelKind::truth(); })) {
      return base::fail(
          "the guard must be a Bool — `while G` stops the step where G falsifies (spec §5)");
    }
    PortKinds ports = TRY(check_writes(kinds, symbols, cone, update));
    return Admitted(std::move(kinds), std::move(ports));
  };
  Cone cone = TRY(classify_batch(graph, roots));
  std::optional<std::span<const Cut>> supplied_cuts;
  if (!cuts.empty()) {
    TRY(admit(cone, std::nullopt));
    cone = TRY(classify_batch(graph, roots, supplied(cuts)));
    supplied_cuts = cuts;
  }
  auto [kinds, ports] = TRY(admit(cone, supplied_cuts));

  Unit unit = empty_unit(port, realization, symbols, ports, kinds);
  for (PortSlot& slot : unit.ports) {
    slot.written = std::ranges::count(update.writes, slot.name, &NamedNode::name) > 0;
  }
  std::unordered_map<NodeId, Slot> port_fed = cut_slots(unit, kinds, cone, cuts);
  TRY(Batch(unit, kinds, cone, update, std::move(port_fed), cuts).lower(guard, roots));
  return unit;
}

}  // namespace sorvel::kernel::lower
