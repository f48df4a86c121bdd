#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {

std::vector<Ex> alloc_planes(Lowering& lowering, std::string_view prefix, NodeId node, Ex count) {
  std::vector<Ex> planes;
  for (Ty sample : lowering.context.carriers(node)) {
    planes.push_back(
        lowering.emitter.alloc(reg_name(prefix, node, {planes.size()}), sample, count));
  }
  return planes;
}

std::optional<Reg> scratch_taken(Lowering& lowering, std::span<const Stmt> block, Ex plane,
                                 Ex count) {
  for (const Stmt& statement : block) {
    const auto* alloc = statement.as<stmt::Alloc>();
    if (alloc && alloc->count == count && lowering.build.r(alloc->reg) == plane) return alloc->reg;
  }
  return std::nullopt;
}

void store_site(Lowering& lowering, std::span<const Ex> planes, Ex position,
                base::FunctionRef<Ex(std::size_t)> leaf) {
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emitter.emit(
        stmt::Store{planes[j], position,
                    lowering.build.conv(leaf(j), lowering.context.unit.plane_sample(planes[j]))});
  }
}

val::Field series(Lowering& lowering, std::vector<Ex> planes, Ex count, bool owned) {
  return {std::move(planes), count, {{lowering.build.integer(0), count}}, owned};
}

Ex embedded(Lowering& lowering, const Val& narrow, std::span<const std::optional<std::size_t>> plan,
            std::size_t leaf) {
  return plan[leaf] ? lowering.build.site(narrow, *plan[leaf], lowering.context.chain_site)
                    : lowering.build.real(0.0);
}

}  // namespace sorvel::kernel::lower
