#include "sorvel/kernel/lower/truth_planes.h"

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether a block, at any depth, or the unit's answer names a plane otherwise than as the plane
/// that a `Store` writes, its `Alloc` or its `Free`.
class PlaneReads {
 public:
  /// `read` is the read of `plane`.
  PlaneReads(const Unit& unit, Reg plane, Ex read)
      : unit_(unit), plane_(plane), read_(read), planes_{plane}, names_(unit.exprs, planes_) {}

  bool in(const Block& body) {
    return any_statement(body, [&](const Stmt& statement) { return reads(statement); }) ||
           std::ranges::any_of(answer_expressions(unit_),
                               [&](Ex expression) { return names_(expression); });
  }

 private:
  bool reads(const Stmt& statement) {
    if (statement.as<stmt::Alloc>() || statement.as<stmt::Free>()) return false;
    if (std::ranges::count(written(statement), plane_) > 0) return true;
    if (const auto* store = statement.as<stmt::Store>(); store && store->plane == read_) {
      return names_(store->index) || names_(store->value);
    }
    return std::ranges::any_of(expressions(statement),
                               [&](Ex expression) { return names_(expression); });
  }

  const Unit& unit_;
  Reg plane_;
  Ex read_;
  RegSet planes_;
  RegisterReads names_;
};

void store_through(Block& block, Ex plane, Slot slot, std::uint32_t leaf) {
  for (Stmt& statement : block) {
    if (const auto* store = statement.as<stmt::Store>(); store && store->plane == plane) {
      statement = stmt::OutStore{slot, leaf, store->index, store->value};
      continue;
    }
    for (Block* inner : blocks(statement)) store_through(*inner, plane, slot, leaf);
  }
}

}  // namespace

bool only_stored(Builder& builder, const Block& body, Reg plane) {
  return !PlaneReads(builder.unit(), plane, builder.r(plane)).in(body);
}

void store_truths_through(Builder& builder, Block& body, Reg plane, Slot slot, std::uint32_t leaf) {
  store_through(body, builder.r(plane), slot, leaf);
  std::erase_if(body, [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    return alloc && alloc->reg == plane;
  });
}

}  // namespace sorvel::kernel::lower
