// The reference engine. It computes the value of any node on demand, and remembers each closed
// node's result with the ports that it read, so that after a commit only what changed is computed
// again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "sorvel-eval/eval/result.h"
#include "sorvel-eval/eval/tally.h"
#include "sorvel/graph/graph.h"
#include "sorvel/value/slot.h"

namespace sorvel_eval::spell {
struct Provenance;
}

namespace sorvel_eval::eval {

using sorvel::graph::Graph;
using sorvel::graph::SlotNumber;

class Evaluator;
struct Tables;

using PortNames = std::set<std::string, std::less<>>;
using PortValues = std::map<std::string, Value, std::less<>>;
using PortWrite = std::pair<std::string, Value>;

/// A port's name for whoever asks after it at every step. It remembers where the port was last
/// found, which spares the hashing, and is good for any evaluator.
struct PortRef {
  std::string name;
  std::size_t place = 0;
  std::uint64_t layout = 0;  ///< Of the table where `place` was found; 0 before that.
};

/// By the serial number of a `state` local, the ports that hold its instances.
using Instances = std::map<std::uint64_t, PortNames>;

/// Whether `port` holds one instance of a `state` local, and so is no symbol of the document.
inline bool is_instance_port(std::string_view port) { return port.starts_with("#state:"); }

/// Any thread may raise it; the evaluator only reads it.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

/// Answers nodes from compiled kernels. Evaluators on several threads may share one.
class Realizer {
 public:
  struct Realized {
    Value value;
    std::vector<std::string> ports;  ///< Every port on which the value depends.
  };

  virtual ~Realizer() = default;

  /// Asked before each closed node is computed; nothing leaves the node to the evaluator. It may
  /// ask `evaluator` for values meanwhile, but not commit or make it forget. Those values are not
  /// offered back to it, unless it asks by `eval_operand`, and they leave the budget of the request
  /// around it as it was.
  virtual std::optional<Realized> realize(const Graph& graph, NodeId node,
                                          Evaluator& evaluator) = 0;
};

/// Says which colour channels the host computes itself. Several threads may ask at once.
class Custody {
 public:
  virtual ~Custody() = default;
  virtual bool owns(NodeId node) const = 0;
};

/// A memo entry on its way from one evaluator to another.
struct MemoRecord {
  NodeId node;
  Memo memo;
  std::vector<std::string> reads;
};

/// One thread uses an evaluator at a time. Every graph that it is given must be one graph, or a
/// later elaboration of it, and ports are seeded again after each elaboration (see seed.h). A
/// pointer that a method answers is good until the evaluator next evaluates or changes.
class Evaluator {
 public:
  Evaluator();
  Evaluator(Evaluator&&) noexcept;
  Evaluator& operator=(Evaluator&&) noexcept;
  ~Evaluator();

  // What the host sets, between requests.

  StopFlag stop;  ///< While it is raised, every evaluation answers a stop.
  std::shared_ptr<Realizer> realizer;
  std::shared_ptr<const Custody> custody;
  num::Width width = num::Width::F64;  ///< Call `forget_all` after changing it.
  std::size_t step_ceiling = 1'000'000;
  Tally tally;
  PortValues overrides;              ///< Seeding takes these in place of the initial values.
  std::vector<std::string> notices;  ///< Seeding adds to them, and the host takes them.

  /// Tells messages what the document calls its nodes, and which updates write its ports.
  void describe(std::span<const sorvel::graph::Symbol> symbols,
                std::span<const sorvel::graph::AgentDef> agents);
  const spell::Provenance& provenance() const;

  // Evaluation.

  /// With no bound on the work.
  EvalResult eval(const Graph& graph, NodeId node);

  /// As `eval`, for the value of the binding whose symbol is `binding`: a refusal quotes that
  /// binding's own text where it shares the formula that it blames with another.
  EvalResult eval_binding(const Graph& graph, NodeId node, std::string_view binding);

  /// Refuses past `step_ceiling` visits, and goes on refusing that node until the next commit.
  EvalResult eval_capped(const Graph& graph, NodeId node);

  /// For a realizer, of a closed node that lies under the one it was asked for. It is `eval`, but
  /// with the nodes offered to the realizer in their turn.
  EvalResult eval_operand(const Graph& graph, NodeId node);

  /// The value of a control's write, under the step ceiling: `bound` are the frames that the
  /// control kept, and `gesture`, unless null, is what its binder reads. Ports that `overlay` names
  /// read their values there; with any overlay, the memo is neither read nor filled.
  EvalResult eval_write(const Graph& graph, NodeId node,
                        std::span<const std::pair<SlotNumber, value::SlotFrame>> bound,
                        const Value* gesture, const PortValues* overlay);

  /// How many closed nodes have been computed or realized so far.
  std::uint64_t computed() const;

  // Results at hand. None of these computes, and each answers null when it has nothing.

  /// The node's result, when it has been confirmed since the last commit.
  const EvalResult* current(NodeId node) const;

  /// The node's result, when it is current or its inputs turn out not to have changed.
  const EvalResult* verify_current(const Graph& graph, NodeId node);

  /// The node's last result, however old.
  const EvalResult* peek(NodeId node) const;

  /// The ports that the node's last computation read, at any depth, in ascending order.
  std::vector<std::string> reads(NodeId node) const;
  bool reads_any(NodeId node, const PortNames& ports) const;

  // Ports.

  const Value* port(std::string_view name) const;
  const Value* port(PortRef& reference) const;
  PortValues port_values() const;

  /// The fiber that the port's declaration states, or null.
  const sorvel::graph::fit::Stated* stated(std::string_view port) const;

  /// Whether a commit stores a value of the fiber and rank that the port holds now as it is given:
  /// a fiber that its declaration states holds such a value unchanged, it is not durable, and it
  /// holds no Frame.
  bool stores_as_given(PortRef& reference) const;

  /// Makes all the writes as one step, each held to its port's stated fiber. A refused batch
  /// changes nothing. Even an empty one advances the generation.
  Result<> commit(std::vector<PortWrite> batch);

  /// The same for ports that are known to be distinct. It takes the values, and allocates nothing.
  Result<> commit(std::span<PortRef> ports, std::span<Value> values);
  Generation generation() const;

  /// `value` as the port would hold it: a port that holds a Frame reads an interval as one.
  Value adapt_write(std::string_view port, Value value) const;

  /// Whether a commit has written the port since it was last seeded.
  bool was_written(std::string_view port) const;

  /// The ports that commits wrote since this was last called.
  PortNames take_fresh_writes();

  /// Stores a value as seeding does: unchecked, outside any commit, and as not written. Whatever
  /// read another value there is forgotten.
  void seed_port(std::string_view name, Value value);

  /// These leave ports without a value until they are seeded again. The second takes instances too.
  void unset_port(std::string_view name);
  void unset_ports();

  /// Drops, of each `state` local that `live` lists, every instance that it does not name.
  void sweep_instances(const Instances& live);

  // Forgetting.

  /// Drops the result of every node that read the port.
  void invalidate_port(std::string_view name);

  /// Drops the node's result and the record of its reads, but not those of its readers.
  void forget(NodeId node);
  void forget_all();
  void keep_only(base::FunctionRef<bool(NodeId)> is_live);

  /// Whether a remembered result, or the seeding of a port, was refused because a limit ran out.
  bool has_limit_failures() const;
  void forget_limit_failures();

  // Taking over what a copy of this evaluator found (see walker.h).

  /// The entry keeps the generation of the copy, and is verified against later commits.
  void install(MemoRecord record);

  /// Stores the first values of instances, and keeps the results that were computed from them.
  void adopt_instances(std::vector<PortWrite> instances);

  /// For the evaluator's own sources (see tables.h).
  Tables& tables() { return *tables_; }
  const Tables& tables() const { return *tables_; }

 private:
  std::unique_ptr<Tables> tables_;
};

}  // namespace sorvel_eval::eval
