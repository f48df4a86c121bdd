// The plan in force: the plans' files merged with the strategy words, and the registry of kernels
// for the derived nodes that its engine asks for.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "sorvel-eval/plan/model.h"
#include "sorvel-jit/nodes.h"
#include "vistrel/session/context.h"

namespace vistrel::session {

class Plans {
 public:
  /// Fails for plans or strategy words that do not read.
  static Result<Plans> read(std::span<const std::string> paths,
                            std::span<const std::string> strategy);

  const sorvel_eval::plan::Plan& plan() const { return plan_; }
  std::optional<sorvel::kernel::spec::Width> precision() const { return precision_; }
  sorvel::strategy::Engine engine() const { return engine_; }
  /// Of the updates, when the plan states one.
  std::optional<double> pace() const {
    return plan_.pace ? std::optional(plan_.pace->value) : std::nullopt;
  }

  /// Keeps the files' texts as they are now, so that `reread` sees the next change.
  void keep_texts();

  /// The merged plan, when a file's text has changed since and it reads. Otherwise none, and a
  /// plan that does not read is logged and leaves the words in force.
  std::optional<sorvel_eval::plan::Plan> reread();

  struct Adopted {
    sorvel_eval::plan::Plan old;
    bool recompiled;  ///< The kernels must be made again, for a new engine or precision.
    bool pace_changed;
  };

  /// Puts `plan` in force, and the evaluator's width with it.
  Adopted adopt(Context& context, sorvel_eval::plan::Plan plan);

  /// Commits each port that the plan in force changes from `old`, each as its own batch, so that
  /// a refused one leaves the others. Says whether any was written.
  bool write_ports(Context& context, const sorvel_eval::plan::Plan& old) const;

  /// Gives the evaluator a new registry of kernels, or none when the engine interprets.
  void host_nodes(Context& context);

  /// None while the engine interprets.
  const sorvel_jit::nodes::Nodes* nodes() const { return nodes_.get(); }
  sorvel_jit::nodes::Nodes* nodes() { return nodes_.get(); }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> texts_;
  sorvel_eval::plan::Plan strategy_plan_, plan_;
  std::optional<sorvel::kernel::spec::Width> precision_;
  sorvel::strategy::Engine engine_ = sorvel::strategy::automatic;
  std::shared_ptr<sorvel_jit::nodes::Nodes> nodes_;
};

}  // namespace vistrel::session
