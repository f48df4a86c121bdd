// The run table: what each node and each update of a running document is doing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/report/batch.h"

namespace sorvel_eval::table {

using sorvel::graph::NodeId;

/// A derived node that a kernel computes.
struct Hosted {
  std::string engine;  ///< With its width: "wasm f64".
  Duration compile{};
  std::uint64_t runs = 0;
};

/// What the hosts know beyond the evaluator.
struct Facts {
  std::map<NodeId, Hosted> hosted{};
  std::vector<Batch> batches{};
  std::map<std::size_t, std::string> held{};  ///< By update, the problem on which the run holds it.
  std::map<NodeId, std::string> refusals{};   ///< Why a node is not hosted.
  std::set<NodeId> device{};                  ///< Held on the GPU, as display channels.
  std::set<NodeId> running{};                 ///< Being computed on another thread.
  bool hosting = false;                       ///< A compiled-node cache is attached.
};

enum class Status : std::uint8_t {
  Landed,       ///< It has a value, and nothing hosts nodes.
  Interpreted,  ///< The evaluator computes it, where a kernel might have.
  Hosted,       ///< A node whose value comes from a kernel.
  Compiled,     ///< An update that runs as a kernel.
  Held,         ///< An update that a standing problem keeps from running.
  Running,      ///< A node that another thread is computing.
  Refused,
  Deferred,  ///< It has no value yet.
};

/// "landed", "interpreted" and so on.
std::string_view word(Status status);

/// A node that a binding or an update reaches, or else an update.
struct Row {
  NodeId node;                         ///< For an update, its largest output, or none.
  std::optional<std::size_t> batch{};  ///< The update's index, on the row of an update.
  std::optional<std::string> name{};
  std::string head;
  bool display = false;
  Status status = Status::Deferred;
  std::optional<std::string> realization{};
  std::uint64_t runs = 0;
  std::optional<std::size_t> sites{};
  std::size_t cone = 0;     ///< The nodes that it reads, at any depth.
  std::size_t readers = 0;  ///< The live nodes that have it as an operand.
  std::optional<Duration> compile{};
  std::optional<Duration> time{};
  std::optional<std::string> note{};

  /// Tells rows apart, and puts a node before the updates whose largest output it is.
  std::pair<NodeId, std::size_t> key() const { return {node, batch ? *batch + 1 : 0}; }
};

struct Filter;
enum class Sort : std::uint8_t;

struct Table {
  /// The live nodes by id, then the batches, then the held updates that have no batch.
  std::vector<Row> rows;

  /// See table_view.h.
  std::vector<Row> view(const Filter& filter, Sort sort) const;
};

/// It evaluates nothing and reads no entry of a Map; a result counts however old it is.
Table build(const sorvel::graph::Graph& graph, std::span<const sorvel::graph::Symbol> symbols,
            std::span<const sorvel::graph::AgentDef> agents, const eval::Evaluator& evaluator,
            const Facts& facts);

struct Output {
  NodeId node;                         ///< None for an update that writes nothing.
  std::optional<std::size_t> sites{};  ///< Absent while no written port holds a value with sites.
};

/// The write of `update` whose port holds the most sites; among equals, the first.
Output widest(const eval::Evaluator& evaluator, const sorvel::graph::AgentDef& update);

/// The sites that a value holds, saturating. A view and an absent value have none.
std::optional<std::size_t> extent(const Value& value);

}  // namespace sorvel_eval::table
