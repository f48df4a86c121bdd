#include "sorvel/kernel/lower/hulls.h"

#include <algorithm>
#include <utility>

namespace sorvel::kernel::lower {

Hulls::Hulls(const Unit& unit) : unit_(unit) {
  std::unordered_map<Reg, int> writes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++writes[reg];
    if (const auto* let = statement.as<stmt::Let>()) {
      lets_[let->reg].push_back(let->value);
    } else if (const auto* assign = statement.as<stmt::Assign>()) {
      assigned_[assign->reg].push_back(assign->value);
    }
  });
  for (const auto& [reg, values] : assigned_) {
    auto let = lets_.find(reg);
    if (let == lets_.end() || let->second.size() != 1 ||
        writes.at(reg) != static_cast<int>(values.size()) + 1 || unit.reg(reg).ty != Ty::Int) {
      continue;
    }
    HullSources found;
    followed_.clear();
    bool known = gather(let->second.front(), reg, found);
    for (Ex value : values) known = known && gather(value, reg, found);
    if (known) sources_.emplace(reg, std::move(found));
  }
}

bool Hulls::gather(Ex value, Reg reg, HullSources& found) {
  const Exprs& exprs = unit_.exprs;
  if (auto literal = exprs.as<ex::I>(value)) {
    if (literal->carrier_limit) return false;
    found.constants = joined(found.constants.value_or(Range{literal->value, literal->value}),
                             Range{literal->value, literal->value});
    return true;
  }
  if (auto choice = exprs.as<ex::Sel>(value)) {
    return gather(choice->then, reg, found) && gather(choice->otherwise, reg, found);
  }
  auto read = exprs.as<ex::R>(value);
  if (!read) return false;
  if (read->reg == reg) return true;
  if (assigned_.contains(read->reg)) return false;
  // A choice or a copy that each definition of a register holds is read through it; once, as
  // the sources of a register read through are gathered already, or are being.
  auto let = lets_.find(read->reg);
  if (let != lets_.end() && std::ranges::all_of(let->second, [&](Ex defined) {
        return exprs.as<ex::Sel>(defined) || exprs.as<ex::R>(defined);
      })) {
    return !followed_.insert(read->reg).second || std::ranges::all_of(let->second, [&](Ex defined) {
      return gather(defined, reg, found);
    });
  }
  found.registers.push_back(read->reg);
  return true;
}

}  // namespace sorvel::kernel::lower
