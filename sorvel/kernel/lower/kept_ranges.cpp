#include "sorvel/kernel/lower/kept_ranges.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether an expression reads a kept single value or a register of `planes`, or loads a sample
/// of a kept plane.
bool loads_from(const Exprs& exprs, Ex expression, const RegSet& planes,
                const std::vector<ex::Port>& kept) {
  return any_expression(exprs, expression, [&](Ex inner) {
    auto value = exprs.as<ex::R>(inner);
    auto single = exprs.as<ex::Port>(inner);
    if ((value && planes.contains(value->reg)) ||
        (single && single->part != PortPart::Plane &&
         std::ranges::find(kept, *single) != kept.end())) {
      return true;
    }
    auto load = exprs.as<ex::Load>(inner);
    if (!load) return false;
    auto read = exprs.as<ex::R>(load->plane);
    auto port = exprs.as<ex::Port>(load->plane);
    return (read && planes.contains(read->reg)) ||
           (port && std::ranges::find(kept, *port) != kept.end());
  });
}

/// Whether a statement, at any depth, loads a sample of a plane of `planes`.
bool loads_a_sample(const Exprs& exprs, const Stmt& statement, const RegSet& planes) {
  return any_statement(statement, [&](const Stmt& inner) {
    return std::ranges::any_of(expressions(inner), [&](Ex expression) {
      return any_expression(exprs, expression, [&](Ex each) {
        auto load = exprs.as<ex::Load>(each);
        auto plane = load ? exprs.as<ex::R>(load->plane) : std::nullopt;
        return plane && planes.contains(plane->reg);
      });
    });
  });
}

/// The registers that the top level of the body defines from a kept single value, or from those.
RegSet read_from_values(const Unit& unit, const std::vector<ex::Port>& kept) {
  RegSet derived;
  for (const Stmt& statement : unit.body) {
    const auto* let = statement.as<stmt::Let>();
    const auto* ring = statement.as<stmt::Ring>();
    if (!let && !(ring && ring->declare)) continue;
    auto reads = [&](Ex expression) {
      return any_expression(unit.exprs, expression, [&](Ex inner) {
        auto read = unit.exprs.as<ex::R>(inner);
        auto port = unit.exprs.as<ex::Port>(inner);
        return (read && derived.contains(read->reg)) ||
               (port && std::ranges::find(kept, *port) != kept.end());
      });
    };
    if (let && reads(let->value)) derived.insert(let->reg);
    if (ring && (reads(ring->left) || reads(ring->right))) derived.insert(ring->reg);
  }
  return derived;
}

/// A loop of the body, which defines nothing that the statements after it read.
bool is_loop(const Stmt& statement) {
  return statement.as<stmt::For>() || statement.as<stmt::Loop>() || is_map_form(statement);
}

/// The span that the copy takes the plane's samples in. An end of the kept span at the carrier's
/// proves nothing that the checked loop does not, so where the growth is followed the copy takes
/// `any_sample`'s end there, which proves the sums of a few samples; the steps may then leave that
/// span, so the unit tells of each plane that it writes whether it still lies in it.
BoundedPlane tested_span(SampleSpan kept, Slot slot, std::uint32_t leaf, Growth growth) {
  if (growth == Growth::Refused || any_sample.holds(kept)) return {slot, leaf, kept, true};
  SampleSpan clipped{std::max(kept.least, any_sample.least),
                     std::min(kept.greatest, any_sample.greatest)};
  return {slot, leaf, clipped, false};
}

/// The registers that name plane `leaf` of the written field `slot`, where it is written only by
/// storing to them; none where a copy writes it, or a register names it by way of another.
std::optional<RegSet> stored_buffers(const Unit& unit, Slot slot, std::uint32_t leaf) {
  RegSet buffers;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && *port == ex::Port{slot, PortPart::OutPlane, leaf}) buffers.insert(let->reg);
  });
  bool other = any_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* copy = statement.as<stmt::OutCopy>()) {
      return copy->slot == slot && copy->component == leaf;
    }
    if (const auto* copy = statement.as<stmt::Copy>()) {
      auto read = unit.exprs.as<ex::R>(copy->destination);
      return !read || buffers.contains(read->reg);
    }
    const auto* let = statement.as<stmt::Let>();
    if (!let || unit.exprs.as<ex::Port>(let->value)) return false;
    return any_expression(unit.exprs, let->value, [&](Ex inner) {
      auto read = unit.exprs.as<ex::R>(inner);
      return read && buffers.contains(read->reg);
    });
  });
  if (other) return std::nullopt;
  return buffers;
}

/// Raises `lifts` by each sample that the block stores to the buffers, less the span's least, at
/// any depth: a constant within the span raises nothing.
void raise_lifts(Builder& build, Block& block, Slot slot, std::uint32_t leaf, const RegSet& buffers,
                 Reg lifts, SampleSpan span) {
  const Exprs& exprs = build.unit().exprs;
  for (std::size_t at = 0; at < block.size(); ++at) {
    for (Block* inner : blocks(block[at]))
      raise_lifts(build, *inner, slot, leaf, buffers, lifts, span);
    std::optional<Ex> value;
    if (const auto* store = block[at].as<stmt::Store>()) {
      auto plane = exprs.as<ex::R>(store->plane);
      if (plane && buffers.contains(plane->reg)) value = store->value;
    } else if (const auto* out = block[at].as<stmt::OutStore>()) {
      if (out->slot == slot && out->component == leaf) value = out->value;
    }
    if (!value) continue;
    auto constant = exprs.as<ex::I>(*value);
    if (constant && span.least <= constant->value && constant->value <= span.greatest) continue;
    Ex lift = span.least == 0 ? *value : build.bin(BOp::ISub, *value, build.integer(span.least));
    Ex raised = build.bin(BOp::IOr, build.r(lifts), lift);
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(++at), stmt::Assign{lifts, raised});
  }
}

/// Joins each copied loop that reads a scratch plane of `worked_out` to the copied loops just
/// before it that store to that plane, so that the copy that reads the plane follows the copy that
/// stored to it, and the span of what it stored holds where it is read. Of the statements between
/// them, which hold no loop, each stands in both arms in its order where nothing after the later
/// copies reads what they write; otherwise the definitions, allocations and checks that read
/// nothing that the earlier copies or the statements before them there write move before the
/// earlier copies, a check only where it fails beside no failure of the document, and the others
/// stand in both arms where nothing after reads what they write.
void join_copies(Unit& unit, Ex bounded, const RegSet& worked_out) {
  auto versioned = [&](const Stmt& statement) {
    const auto* branch = statement.as<stmt::If>();
    return branch && branch->condition == bounded ? branch : nullptr;
  };
  auto reads_any = [&](const Stmt& statement, const RegSet& regs) {
    RegisterReads reads(unit.exprs, regs);
    return any_statement(statement, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), reads);
    });
  };
  Block& body = unit.body;
  Block joined;
  std::optional<std::size_t> open;  ///< The place in `joined` of the copies being joined.
  struct Between {
    Stmt statement;
    bool moves;  ///< Before the copies, where the next copies join them.
  };
  std::vector<Between> between;
  /// By the copies being joined and by the statements between that stay, with the planes that
  /// they store to: a load of a scan's partial after its loop reads what the loop stored.
  RegSet written;
  auto changed_by = [&](const Stmt& statement) {
    RegSet changed = written_within(statement);
    visit_within(statement, [&](const Stmt& inner) {
      const auto* store = inner.as<stmt::Store>();
      auto plane = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
      if (plane) changed.insert(plane->reg);
    });
    return changed;
  };
  auto flush = [&] {
    for (Between& each : between) joined.push_back(std::move(each.statement));
    between.clear();
  };
  for (std::size_t at = 0; at < body.size(); ++at) {
    Stmt& statement = body[at];
    const stmt::If* branch = versioned(statement);
    bool joins = false;
    if (branch && open) {
      RegSet stored;
      visit_within(joined[*open], [&](const Stmt& inner) {
        const auto* store = inner.as<stmt::Store>();
        auto plane = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
        if (plane && worked_out.contains(plane->reg)) stored.insert(plane->reg);
      });
      joins = std::ranges::any_of(branch->otherwise, [&](const Stmt& inner) {
        return loads_a_sample(unit.exprs, inner, stored);
      });
      auto read_later = [&](bool movers_too) {
        RegSet staying;
        for (const Between& each : between) {
          if (movers_too || !each.moves) staying.merge(written_within(each.statement));
        }
        for (std::size_t later = at + 1; !staying.empty() && later < body.size(); ++later) {
          if (reads_any(body[later], staying)) return true;
        }
        return false;
      };
      // What nothing after reads stays in the arms whole, so that the arms keep the copies' own
      // definitions beside them.
      if (joins && !read_later(true)) {
        for (Between& each : between) each.moves = false;
      }
      joins = joins && !read_later(false);
    }
    if (joins) {
      auto& into = *joined[*open].as<stmt::If>();
      auto& from = *statement.as<stmt::If>();
      Block moved;
      for (Between& each : between) {
        if (each.moves) {
          moved.push_back(std::move(each.statement));
        } else {
          into.then.push_back(each.statement);
          into.otherwise.push_back(std::move(each.statement));
        }
      }
      between.clear();
      std::ranges::move(from.then, std::back_inserter(into.then));
      std::ranges::move(from.otherwise, std::back_inserter(into.otherwise));
      written.merge(changed_by(joined[*open]));
      joined.insert(joined.begin() + static_cast<std::ptrdiff_t>(*open),
                    std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
      *open += moved.size();
      continue;
    }
    if (open && !branch && !is_loop(statement) &&
        !any_statement(statement, [](const Stmt& inner) { return is_loop(inner); })) {
      bool unfailing_check = statement.as<stmt::Check>() && !fails_itself(unit, statement);
      bool moves = (statement.as<stmt::Let>() || statement.as<stmt::Alloc>() || unfailing_check) &&
                   !reads_any(statement, written);
      if (!moves) written.merge(changed_by(statement));
      between.push_back({std::move(statement), moves});
      continue;
    }
    flush();
    open = branch ? std::optional(joined.size()) : std::nullopt;
    written = branch ? changed_by(statement) : RegSet{};
    joined.push_back(std::move(statement));
  }
  flush();
  body = std::move(joined);
}

/// Whether a loop of the body adds or takes away the single value `value`, or what the body's top
/// level works out from it, by a checked operation: as a step count added at every site.
bool added_in_loops(const Unit& unit, const ex::Port& value) {
  RegSet derived = read_from_values(unit, {value});
  auto is_value = [&](Ex operand) {
    auto read = unit.exprs.as<ex::R>(operand);
    auto port = unit.exprs.as<ex::Port>(operand);
    return (read && derived.contains(read->reg)) || (port && *port == value);
  };
  return std::ranges::any_of(unit.body, [&](const Stmt& statement) {
    return is_loop(statement) && any_statement(statement, [&](const Stmt& inner) {
             const auto* ring = inner.as<stmt::Ring>();
             return ring && ring->op != RingOp::Mul &&
                    (is_value(ring->left) || is_value(ring->right));
           });
  });
}

}  // namespace

void keep_state_ranges(Unit& unit, Growth growth) {
  Builder build(unit);
  std::vector<ex::Port> kept;
  for (std::size_t index = 0; index < unit.ports.size(); ++index) {
    const PortSlot& port = unit.ports[index];
    // An absent single value holds no Int to test.
    if (!port.is_field() && port.optional) continue;
    if (!port.written && port.is_field()) continue;
    // The host would hold a plane written in place to remember what the step told of it, and so
    // could no longer give it to be written over.
    Growth followed = port.in_place || !port.is_field() ? Growth::Refused : growth;
    for (std::uint32_t leaf = 0; leaf < port.dim(); ++leaf) {
      if (port.leaves[leaf] != value::Leaf::Int) continue;
      std::optional<SampleSpan> span;
      if (port.written) span = kept_span(unit, Slot(index), leaf, followed);
      PortPart part = port.is_field()    ? PortPart::Plane
                      : port.is_scalar() ? PortPart::Scalar
                                         : PortPart::Comp;
      ex::Port read{Slot(index), part, port.is_scalar() ? 0 : leaf};
      if (span) {
        unit.bounded.push_back(tested_span(*span, Slot(index), leaf, followed));
      } else if (!port.is_field() && added_in_loops(unit, read)) {
        // A single value is tested by the unit itself at every step, so one that no span keeps,
        // as a count of steps, or that no step writes, as a parameter or what a control sets,
        // takes a span all the same where a loop adds it at its sites: the end that its steps
        // keep, as a count's least, and `any_sample`'s otherwise. A term of a known span and such
        // a value then add plainly where the value lies there, which one test before the loop
        // tells, and the loop runs as it was, checked, where it does not.
        std::optional<SampleSpan> grown =
            port.written ? kept_span(unit, Slot(index), leaf, Growth::Followed) : std::nullopt;
        SampleSpan tested =
            grown ? tested_span(*grown, Slot(index), leaf, Growth::Followed).span : any_sample;
        unit.bounded.push_back({Slot(index), leaf, tested, false});
      } else {
        continue;
      }
      kept.push_back(read);
    }
  }
  if (kept.empty()) return;
  RegSet planes = read_from_values(unit, kept);
  for (const Stmt& statement : unit.body) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && port->part == PortPart::Plane && std::ranges::find(kept, *port) != kept.end()) {
      planes.insert(let->reg);
    }
  }
  std::optional<Ex> bounded;
  for (const ex::Port& plane : kept) {
    bounded =
        build.join(BOp::And, bounded, build.port(plane.slot, PortPart::Bounded, plane.position));
  }
  // The scratch planes that a copied loop stores to, from which a later loop reads what was worked
  // out from the kept planes.
  RegSet worked_out;
  for (Stmt& statement : unit.body) {
    bool reads = is_loop(statement) && any_statement(statement, [&](const Stmt& inner) {
                   for (Ex expression : expressions(inner)) {
                     if (loads_from(unit.exprs, expression, planes, kept)) return true;
                   }
                   return false;
                 });
    if (!reads && !(is_loop(statement) && loads_a_sample(unit.exprs, statement, worked_out))) {
      continue;
    }
    visit_within(statement, [&](const Stmt& inner) {
      const auto* store = inner.as<stmt::Store>();
      auto plane = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
      if (plane) worked_out.insert(plane->reg);
    });
    Stmt copy = statement;
    Block within;
    within.push_back(std::move(copy));
    Block otherwise;
    otherwise.push_back(std::move(statement));
    statement = stmt::If{*bounded, std::move(within), std::move(otherwise)};
  }
  join_copies(unit, *bounded, worked_out);
}

namespace {

/// Where a single value lies in its span, as the unit tells it of the value that it reads.
Ex within_span(Unit& unit, Slot slot, std::uint32_t leaf, SampleSpan span) {
  Builder build(unit);
  const PortSlot& port = unit.ports[slot.index];
  Ex value = port.is_scalar() ? build.port(slot, PortPart::Scalar)
                              : build.port(slot, PortPart::Comp, leaf);
  return build.bin(BOp::And, build.bin(BOp::IGe, value, build.integer(span.least)),
                   build.bin(BOp::ILe, value, build.integer(span.greatest)));
}

/// Each test of whether a single value lies in its span becomes the unit's own comparison, which
/// no host then makes.
void test_values_within(Unit& unit) {
  std::unordered_map<Ex, Ex> tests;
  for (const BoundedPlane& plane : unit.bounded) {
    if (unit.ports[plane.slot.index].is_field()) continue;
    Builder build(unit);
    tests.emplace(build.port(plane.slot, PortPart::Bounded, plane.leaf),
                  within_span(unit, plane.slot, plane.leaf, plane.span));
  }
  if (!tests.empty()) Builder(unit).substitute(unit.body, tests);
}

}  // namespace

void drop_idle_copies(Unit& unit) {
  Block body;
  for (Stmt& statement : unit.body) {
    auto* branch = statement.as<stmt::If>();
    auto port = branch ? unit.exprs.as<ex::Port>(branch->condition) : std::nullopt;
    auto both = branch ? unit.exprs.as<ex::Bin>(branch->condition) : std::nullopt;
    bool bounded = (port && port->part == PortPart::Bounded) ||
                   (both && both->op == BOp::And &&
                    any_expression(unit.exprs, branch->condition, [&](Ex inner) {
                      auto read = unit.exprs.as<ex::Port>(inner);
                      return read && read->part == PortPart::Bounded;
                    }));
    if (!bounded || dump(unit, branch->then) != dump(unit, branch->otherwise)) {
      body.push_back(std::move(statement));
      continue;
    }
    Block kept = std::move(branch->otherwise);
    std::ranges::move(kept, std::back_inserter(body));
  }
  unit.body = std::move(body);
  test_values_within(unit);
  std::erase_if(unit.bounded, [&](const BoundedPlane& plane) {
    return !any_statement(unit.body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) {
        bool asks = any_expression(unit.exprs, expression, [&](Ex inner) {
          auto read = unit.exprs.as<ex::Port>(inner);
          return read && read->part == PortPart::Bounded && read->slot == plane.slot &&
                 read->position == plane.leaf;
        });
        if (asks) return true;
      }
      return false;
    });
  });
}

void tell_written_spans(Unit& unit) {
  Builder build(unit);
  for (BoundedPlane& plane : unit.bounded) {
    const PortSlot& port = unit.port(plane.slot);
    if (plane.written_within || !port.written || !port.is_field() || port.takes || port.in_place) {
      continue;
    }
    std::optional<RegSet> buffers = stored_buffers(unit, plane.slot, plane.leaf);
    if (!buffers) continue;
    // The union of the lifts is no less than the greatest of them, and one instruction a sample,
    // which vectorises; a share that raises it over its own passes alone tells of its own stores.
    Reg lifts = build.reg("lifts", Ty::Int);
    raise_lifts(build, unit.body, plane.slot, plane.leaf, *buffers, lifts, plane.span);
    unit.body.insert(unit.body.begin(), stmt::Let{lifts, build.integer(0)});
    auto width = static_cast<std::int64_t>(static_cast<std::uint64_t>(plane.span.greatest) -
                                           static_cast<std::uint64_t>(plane.span.least));
    Ex within = build.bin(BOp::And, build.bin(BOp::IGe, build.r(lifts), build.integer(0)),
                          build.bin(BOp::ILe, build.r(lifts), build.integer(width)));
    unit.body.push_back(stmt::PortSet{plane.slot, PortPart::Spanned, plane.leaf, within});
    plane.followed = true;
  }
}

}  // namespace sorvel::kernel::lower
