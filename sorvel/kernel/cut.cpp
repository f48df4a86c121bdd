#include "sorvel/kernel/cut.h"

#include "base/format.h"

namespace sorvel::kernel::lower {

std::string cut_name(graph::NodeId node) { return base::format("#n{}", node.index); }

BoxPlanId BoxPlans::intern(BoxPlan plan) {
  auto [known, is_new] = known_.try_emplace(plan, BoxPlanId(plans_.size()));
  if (is_new) plans_.push_back(plan);
  return known->second;
}

}  // namespace sorvel::kernel::lower
