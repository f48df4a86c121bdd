// The compiled-node cache: it computes the large fields of a document on kernels, for the
// evaluator.
//
//     evaluator.realizer = std::make_shared<Nodes>(engine, symbols);
//
// Attach it before seeding, so that a large initial field does not meet the step ceiling.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-jit/vocabulary.h"
#include "sorvel/graph/strategy.h"

namespace sorvel_jit::nodes {

using sorvel::graph::Graph;
using sorvel::graph::NodeId;

/// A node that has had a kernel, over the life of the cache. Its index serves as the kernel's id.
struct Report {
  NodeId node;
  std::string label;  ///< "`lap`", "u update", or for a node without a name "field `+` in `lap`".
  std::optional<std::size_t> line;
  std::string engine;  ///< Of its latest kernel: "bytecode" or "wasm".
  Width precision = Width::F64;
  std::uint64_t launches = 0;
  std::uint64_t successful_runs = 0;
  std::uint64_t builds = 0;
  std::uint64_t instance_refits = 0;
  bool instance_cached = false;
  std::vector<std::size_t> output_shape;  ///< Of the last answer.
  std::size_t output_sites = 0;
  std::chrono::nanoseconds setup{};  ///< Of all its builds.
  std::size_t code_bytes = 0;

  /// Its entry in the run table.
  sorvel_eval::table::Hosted hosted() const;
};

/// For one elaboration of a document. Any thread may call anything here.
class Nodes final : public sorvel_eval::eval::Realizer {
 public:
  /// Under `Target::Evaluator` it hosts nothing.
  Nodes(sorvel::strategy::Engine engine, std::vector<sorvel::graph::Symbol> symbols);
  ~Nodes() override;

  /// Has reports call the value of each write after its port. Without it they know only the
  /// symbols.
  void set_labels_with_agents(const Graph& graph, std::span<const sorvel::graph::AgentDef> agents);

  /// Declines a node that is no field, that is too small to repay a kernel or does not compile, and
  /// one whose kernel fails: the evaluator then gives the value or words the refusal.
  std::optional<Realized> realize(const Graph& graph, NodeId node,
                                  sorvel_eval::eval::Evaluator& evaluator) override;

  /// Ascending by node.
  std::vector<Report> report() const;

  /// Why each node that is large enough for a kernel stays on the evaluator, ascending by node.
  std::vector<std::pair<NodeId, std::string>> refusals() const;

  /// A line for each kernel that was built and each refusal, since this was last called.
  std::vector<std::string> drain_news();

  /// What the user should be told since this was last called: that a node which would repay the
  /// compiled module runs on bytecode, and why.
  std::vector<std::string> drain_disclosures();

 private:
  struct State;

  std::unique_ptr<State> state_;
};

}  // namespace sorvel_jit::nodes
