#include "sorvel/kernel/lower/view_copies.h"

#include <algorithm>
#include <unordered_map>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class Views : Builder {
 public:
  explicit Views(Unit& unit) : Builder(unit) {
    if (const auto* field = unit.answer ? std::get_if<val::Field>(&*unit.answer) : nullptr) {
      for (Ex plane : field->planes) regs_in(exprs(), plane, kept_);
    }
    for_each_statement(unit.body, [&](const Stmt& statement) {
      if (const auto* copy = statement.as<stmt::OutCopy>()) regs_in(exprs(), copy->source, kept_);
      const auto* let = statement.as<stmt::Let>();
      auto port = let ? exprs().as<ex::Port>(let->value) : std::nullopt;
      if (port && port->part == PortPart::OutPlane) outputs_.insert(let->reg);
      if (let && is_plane(unit.reg(let->reg).ty)) {
        std::vector<Reg> named;
        regs_in(exprs(), let->value, named);
        named_.insert(named.begin(), named.end());
      }
    });
  }

  void view_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) view_in(*inner);
    }
    // The statements that a view makes needless are taken out at the end, so that the places of
    // the last reads stay those of the block.
    Scan scan{.gone = std::vector<bool>(block.size()), .last_reads = last_reads(block)};
    for (std::size_t at = 0; at < block.size(); ++at) {
      const auto* alloc = block[at].as<stmt::Alloc>();
      if (alloc && !scan.gone[at]) view(block, at, alloc->reg, scan);
    }
    erase_gone(block, scan.gone);
  }

  void write_in_place(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) write_in_place(*inner);
    }
    Chain chain{.gone = std::vector<bool>(block.size()), .last_reads = last_reads(block)};
    find_frees(block, chain);
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (const auto* alloc = block[at].as<stmt::Alloc>()) take_over(block, at, *alloc, chain);
    }
    erase_gone(block, chain.gone);
  }

 private:
  /// What one block's walk knows: the statements it has taken out, and for each register a place
  /// at or after the last statement that reads it.
  struct Scan {
    std::vector<bool> gone;
    std::unordered_map<Reg, std::size_t> last_reads;
  };

  /// A scratch plane of the block, under the name that holds it now: the links of a chain of
  /// writes take it over in turn.
  struct Holder {
    Reg allocated;  ///< The register that its `Alloc` bound, which its `Free` releases.
    Ex count;
    std::size_t last_read;  ///< Of the name that holds it now.
    /// The place of the `Free` that releases it, or none where it lasts beyond the block.
    std::optional<std::size_t> free;
  };

  /// What one block's walk for writes in place knows.
  struct Chain {
    std::vector<bool> gone;
    std::unordered_map<Reg, std::size_t> last_reads;
    std::unordered_map<Reg, std::size_t> frees;  ///< Those that the block itself holds.
    RegSet freed_within;  ///< Planes released inside a statement of the block.
    std::unordered_map<Reg, Holder> holders;
  };

  const Exprs& exprs() const { return unit().exprs; }

  static void erase_gone(Block& block, const std::vector<bool>& gone) {
    std::size_t kept = 0;
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (gone[at]) continue;
      if (kept != at) block[kept] = std::move(block[at]);
      ++kept;
    }
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(kept), block.end());
  }

  static void find_frees(const Block& block, Chain& chain) {
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (const auto* free = block[at].as<stmt::Free>()) {
        chain.frees[free->reg] = at;
        continue;
      }
      any_statement(block[at], [&](const Stmt& inner) {
        if (const auto* free = inner.as<stmt::Free>()) chain.freed_within.insert(free->reg);
        return false;
      });
    }
  }

  bool is_kept(Reg plane) const { return std::ranges::find(kept_, plane) != kept_.end(); }

  /// Where the first statement after `block[at]` that reads the plane is a copy of the whole of a
  /// scratch plane of the same size, itself filled by a copy, that nothing reads afterwards, the
  /// plane takes that one over: the copy becomes a `Let`, and what the plane would have been
  /// released with releases both.
  void take_over(Block& block, std::size_t at, const stmt::Alloc& alloc, Chain& chain) {
    Reg plane = alloc.reg;
    if (chain.freed_within.contains(plane)) return;
    std::optional<std::size_t> own_free;
    if (auto found = chain.frees.find(plane); found != chain.frees.end()) own_free = found->second;
    Holder fresh{plane, alloc.count, chain.last_reads[plane], own_free};
    std::size_t first = at + 1;
    while (first < block.size() && !mentions(block[first], plane)) ++first;
    const auto* copy = first < block.size() ? block[first].as<stmt::Copy>() : nullptr;
    std::optional<Reg> source = copy ? plane_reg(copy->source) : std::nullopt;
    auto holder = source ? chain.holders.find(*source) : chain.holders.end();
    bool takes_over = holder != chain.holders.end() && copy->destination == r(plane) &&
                      copy->offset == integer(0) && copy->count == alloc.count &&
                      holder->second.count == alloc.count && holder->second.last_read <= first &&
                      !named_.contains(*source) && !is_kept(*source);
    if (!takes_over) {
      // Only a plane that a copy fills may be taken over: a loop that fills a plane may be shared
      // over threads that hold the plane in common, where a link's write would be every share's.
      if (copy && copy->destination == r(plane)) chain.holders.emplace(plane, fresh);
      return;
    }
    Holder taken = holder->second;
    chain.holders.erase(holder);
    block[first] = stmt::Let{plane, copy->source};
    chain.gone[at] = true;
    // The plane is released where the later of the two names would have been, or not at all.
    if (taken.free) chain.gone[*taken.free] = true;
    if (taken.free && own_free) {
      block[*own_free] = stmt::Free{taken.allocated};
    } else if (own_free) {
      chain.gone[*own_free] = true;
    }
    taken.free = taken.free ? own_free : std::nullopt;
    taken.last_read = fresh.last_read;
    chain.holders.emplace(plane, taken);
  }

  /// For each register, the last statement of the block that reads it, at any depth. It stays a
  /// bound while views are made, since a view adds reads of its source only where its plane was
  /// read, and `view` moves it for them.
  std::unordered_map<Reg, std::size_t> last_reads(const Block& block) const {
    std::unordered_map<Reg, std::size_t> last;
    // From the last statement back, so that an expression that a later statement reads as well
    // has given its registers a later place already, and is not walked again.
    std::vector<bool> seen(exprs().size(), false);  // By expression.
    std::vector<Ex> unseen;
    for (std::size_t at = block.size(); at-- > 0;) {
      any_statement(block[at], [&](const Stmt& inner) {
        for (Ex expression : expressions(inner)) unseen.push_back(expression);
        while (!unseen.empty()) {
          Ex next = unseen.back();
          unseen.pop_back();
          if (seen[next.index]) continue;
          seen[next.index] = true;
          if (auto read = exprs().as<ex::R>(next)) last.try_emplace(read->reg, at);
          for (Ex operand : operands(exprs()[next])) unseen.push_back(operand);
        }
        return false;
      });
    }
    return last;
  }

  std::optional<Reg> plane_reg(Ex plane) const {
    auto read = exprs().as<ex::R>(plane);
    return read ? std::optional(read->reg) : std::nullopt;
  }

  /// Whether a statement reads the register. Releasing it is no read.
  bool mentions(const Stmt& statement, Reg reg) const {
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex part) {
          auto read = exprs().as<ex::R>(part);
          return read && read->reg == reg;
        });
      });
    });
  }

  /// Whether a statement stores into any of the planes, or releases one.
  bool writes(const Stmt& statement, const RegSet& planes) const {
    auto is_one = [&](Ex plane) {
      std::optional<Reg> reg = plane_reg(plane);
      return reg && planes.contains(*reg);
    };
    return any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) return is_one(store->plane);
      if (const auto* copy = inner.as<stmt::Copy>()) return is_one(copy->destination);
      const auto* free = inner.as<stmt::Free>();
      return free && planes.contains(free->reg);
    });
  }

  /// The plane registers that a source reads: one, or the two that a `Sel` chooses from. None when
  /// it is of another form, or a buffer that the run writes.
  std::optional<RegSet> source_planes(Ex source) const {
    if (auto port = exprs().as<ex::Port>(source)) {
      return port->part == PortPart::Plane ? std::optional(RegSet()) : std::nullopt;
    }
    if (std::optional<Reg> reg = plane_reg(source)) {
      return outputs_.contains(*reg) ? std::nullopt : std::optional(RegSet{*reg});
    }
    auto sel = exprs().as<ex::Sel>(source);
    if (!sel) return std::nullopt;
    std::optional<RegSet> then = source_planes(sel->then);
    std::optional<RegSet> otherwise = source_planes(sel->otherwise);
    if (!then || !otherwise) return std::nullopt;
    then->insert(otherwise->begin(), otherwise->end());
    return then;
  }

  Ex offset_loads(Ex expression, Reg plane, Ex source, Ex offset,
                  std::unordered_map<Ex, Ex>& done) {
    if (auto found = done.find(expression); found != done.end()) return found->second;
    base::SmallVector<Ex, 3> own = operands(exprs()[expression]);
    base::SmallVector<Ex, 3> changed;
    for (Ex operand : own) changed.push_back(offset_loads(operand, plane, source, offset, done));
    Ex result = std::ranges::equal(own, changed) ? expression : with_operands(expression, changed);
    auto load = exprs().as<ex::Load>(expression);
    if (load && plane_reg(load->plane) == plane) {
      result = this->load(source, bin(BOp::IAdd, changed[1], offset));
    }
    done.emplace(expression, result);
    return result;
  }

  /// Whether every read of the plane is a `Load`.
  bool only_loaded(Ex expression, Reg plane) const {
    if (auto load = exprs().as<ex::Load>(expression); load && plane_reg(load->plane) == plane) {
      return only_loaded(load->index, plane);
    }
    if (plane_reg(expression) == plane) return false;
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return only_loaded(operand, plane); });
  }

  /// Makes the plane that `block[at]` allocates a view where it can, and the allocation gone.
  void view(Block& block, std::size_t at, Reg plane, Scan& scan) {
    if (std::ranges::find(kept_, plane) != kept_.end()) return;
    auto reads = [&](std::size_t place) {
      return !scan.gone[place] && mentions(block[place], plane);
    };
    std::size_t first = at + 1;
    while (first < block.size() && !reads(first)) ++first;
    if (first == block.size()) return;
    const auto* copy = block[first].as<stmt::Copy>();
    if (!copy || copy->destination != r(plane)) return;
    std::optional<RegSet> sources = source_planes(copy->source);
    if (!sources) return;
    RegSet written = *sources;
    written.insert(plane);
    std::size_t last = std::max(first, scan.last_reads[plane]);
    while (last > first && !reads(last)) --last;
    for (std::size_t later = first + 1; later <= last; ++later) {
      if (!scan.gone[later] && writes(block[later], written)) return;
    }

    bool from_start = copy->offset == integer(0);
    if (!from_start) {
      for (std::size_t later = first + 1; later <= last; ++later) {
        if (scan.gone[later]) continue;
        bool loaded = !any_statement(block[later], [&](const Stmt& inner) {
          return std::ranges::any_of(
              expressions(inner), [&](Ex expression) { return !only_loaded(expression, plane); });
        });
        if (!loaded) return;
      }
      // The offset as it was when the copy was made.
      Reg offset = reg(unit().reg(plane).name + "_at", Ty::Int);
      Ex source = copy->source;
      block[first] = stmt::Let{offset, copy->offset};
      std::unordered_map<Ex, Ex> done;
      for (std::size_t later = first + 1; later <= last; ++later) {
        for_each_slot(block[later],
                      [&](Ex& slot) { slot = offset_loads(slot, plane, source, r(offset), done); });
      }
      std::vector<Reg> moved;
      regs_in(exprs(), source, moved);
      for (Reg reg : moved) scan.last_reads[reg] = std::max(scan.last_reads[reg], last);
    } else {
      block[first] = stmt::Let{plane, copy->source};
    }
    for (std::size_t later = first + 1; later < block.size(); ++later) {
      const auto* free = block[later].as<stmt::Free>();
      if (free && free->reg == plane) scan.gone[later] = true;
    }
    scan.gone[at] = true;
  }

  static void for_each_slot(Stmt& statement, base::FunctionRef<void(Ex&)> visit) {
    for (Ex* slot : expression_slots(statement)) visit(*slot);
    for (Block* inner : blocks(statement)) {
      for (Stmt& nested : *inner) for_each_slot(nested, visit);
    }
  }

  std::vector<Reg> kept_;  ///< Planes that the answer or an output reads.
  RegSet outputs_;         ///< Names of the buffers of written fields.
  /// Planes that a plane register names, alone or as one of the two that a `Sel` chooses.
  RegSet named_;
};

}  // namespace

void view_copies(Unit& unit) {
  Views views(unit);
  views.view_in(unit.body);
}

void write_in_place(Unit& unit) {
  Views views(unit);
  views.write_in_place(unit.body);
}

}  // namespace sorvel::kernel::lower
