#include "sorvel/kernel/lower/fuse_rows.h"

#include <algorithm>
#include <unordered_map>

#include "sorvel/kernel/lower/index_ranges.h"
#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {
namespace {

class RowFusion : SiteLoops {
 public:
  RowFusion(Unit& unit, RowLoops loops) : SiteLoops(unit), loops_(loops) {
    take_as_proven(unfailing(unit));
  }

  void fuse_in(Block& block) {
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) fuse_in(*inner);
    }
    // The statements that stood between a joined pair now stand where its producer stood, less
    // the planes made before it.
    for (std::size_t at = 0; at < block.size();) {
      if (std::optional<Rows> rows = rows_at(block, at)) {
        at -= static_cast<std::size_t>(std::ranges::count_if(
            block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at), [&](const Stmt& made) {
              const auto* alloc = made.as<stmt::Alloc>();
              return alloc && rows->planes.contains(alloc->reg);
            }));
        fuse(block, *rows);
      } else {
        ++at;
      }
    }
  }

 private:
  /// A producer of one value a row and the consumer that reads them.
  struct Rows {
    std::size_t producer;
    std::size_t consumer;
    std::unordered_map<Reg, Ex> values;  ///< What the producer stores in each plane.
    RegSet planes;
    /// Each read of a plane in the consumer, by the value that the producer stores there.
    std::unordered_map<Ex, Ex> reads;
  };

  std::optional<Rows> rows_at(Block& block, std::size_t at) {
    const auto* made = block[at].as<stmt::MapBox>();
    if (!made || (loops_ == RowLoops::KeptApart && holds_loop(made->body))) return std::nullopt;
    std::optional<std::unordered_map<Reg, Ex>> values =
        stored(made->body, r(made->site), allocated_before(block, at));
    if (!values || values->empty()) return std::nullopt;
    Rows rows{at, at, *std::move(values), {}, {}};
    for (const auto& [plane, value] : rows.values) rows.planes.insert(plane);
    if (answers_any(rows.planes)) return std::nullopt;

    RegSet producer_registers = registers(block[at]);
    bool between_fails = false;
    std::size_t next = at + 1;
    for (; next < block.size() && !mentions(block[next], rows.planes); ++next) {
      const Stmt& between = block[next];
      if (!defines_or_checks(between) && !independent(between, block[at])) return std::nullopt;
      between_fails = between_fails || can_fail(between);
      for (Reg reg : defined(between)) {
        if (producer_registers.contains(reg)) return std::nullopt;
      }
    }
    if (next == block.size()) return std::nullopt;
    const auto* reader = block[next].as<stmt::MapBox>();
    if (!reader || !leads_with(*reader, *made)) return std::nullopt;
    if (can_fail(block[at]) && (between_fails || can_fail(block[next]))) return std::nullopt;
    RegSet producer_defined = defined(block[at]);
    for (Reg reg : registers(block[next])) {
      if (producer_defined.contains(reg)) return std::nullopt;
    }
    for (std::size_t after = next + 1; after < block.size(); ++after) {
      if (!block[after].as<stmt::Free>() && mentions(block[after], rows.planes)) {
        return std::nullopt;
      }
    }
    rows.consumer = next;
    if (!reads_its_rows(*reader, made->axes.size(), rows)) return std::nullopt;
    return rows;
  }

  static bool holds_loop(const Block& body) {
    return any_statement(body, [](const Stmt& statement) {
      return statement.as<stmt::For>() || statement.as<stmt::Loop>() || is_map_form(statement);
    });
  }

  /// Whether a statement may go before the producer: it only defines registers, by checked
  /// arithmetic among others, checks or allocates, as the checks of the consumer's reads at the
  /// corners of its box do.
  static bool defines_or_checks(const Stmt& statement) {
    return !any_statement(statement, [](const Stmt& inner) {
      return !inner.as<stmt::Let>() && !inner.as<stmt::Ring>() && !inner.as<stmt::Check>() &&
             !inner.as<stmt::Alloc>() && !inner.as<stmt::If>();
    });
  }

  /// Whether a statement after the producer may run before it instead: it reads nothing that the
  /// producer works out or stores, and stores nothing that the producer reads, as the loops of the
  /// other writes of a batch do.
  bool independent(const Stmt& statement, const Stmt& producer) const {
    RegSet reads = registers(statement);
    return !meet(reads, defined(producer)) && !meet(reads, stored_planes(producer)) &&
           !meet(stored_planes(statement), registers(producer));
  }

  /// The planes that the stores of a statement write, at any depth.
  RegSet stored_planes(const Stmt& statement) const {
    std::vector<Reg> read;
    any_statement(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) regs_in(exprs(), store->plane, read);
      return false;
    });
    return RegSet(read.begin(), read.end());
  }

  /// Whether the leading axes of the reader's box are the producer's, with axes of its own after.
  bool leads_with(const stmt::MapBox& reader, const stmt::MapBox& made) const {
    if (reader.axes.size() <= made.axes.size()) return false;
    for (std::size_t a = 0; a < made.axes.size(); ++a) {
      const Axis& own = reader.axes[a].range;
      const Axis& row = made.axes[a].range;
      if (!same_value(own.start, row.start) || !same_value(own.extent, row.extent)) return false;
    }
    return true;
  }

  /// Whether the reader takes in the planes only at the row-major position of its coordinates on
  /// its first `leading` axes, and records each such read.
  bool reads_its_rows(const stmt::MapBox& reader, std::size_t leading, Rows& rows) {
    stmt::MapBox row_box;
    row_box.axes.assign(reader.axes.begin(),
                        reader.axes.begin() + static_cast<std::ptrdiff_t>(leading));
    SiteValues values = site_values(reader);
    SiteValues row_values{row_box, values.lets};
    bool elsewhere = any_statement(reader.body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return !read_at_row(expression, row_values, rows);
      });
    });
    return !elsewhere;
  }

  bool read_at_row(Ex expression, const SiteValues& row, Rows& rows) {
    if (auto read = exprs().as<ex::Load>(expression)) {
      auto plane = exprs().as<ex::R>(read->plane);
      if (plane && rows.planes.contains(plane->reg)) {
        if (!at_own_site(read->index, row)) return false;
        rows.reads.emplace(expression, rows.values.at(plane->reg));
        return true;
      }
    }
    if (auto read = exprs().as<ex::R>(expression)) return !rows.planes.contains(read->reg);
    return std::ranges::all_of(operands(exprs()[expression]),
                               [&](Ex operand) { return read_at_row(operand, row, rows); });
  }

  /// The producer's loop, whose pass ends in the consumer's loop over its own axes after those of
  /// the producer, at the coordinates and the position in its whole box that it had.
  void fuse(Block& block, Rows& rows) {
    // A read of a field at the consumer's own site reads at its position, which the loop along
    // the row then gives in one addition.
    RegSet loaded;
    for_each_statement(block[rows.consumer].as<stmt::MapBox>()->body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) {
        any_expression(exprs(), expression, [&](Ex inner) {
          auto read = exprs().as<ex::Load>(inner);
          auto plane = read ? exprs().as<ex::R>(read->plane) : std::nullopt;
          if (plane) loaded.insert(plane->reg);
          return false;
        });
      }
    });
    read_by_position(block[rows.consumer], loaded);
    auto& made = *block[rows.producer].as<stmt::MapBox>();
    auto& reader = *block[rows.consumer].as<stmt::MapBox>();
    std::size_t leading = made.axes.size();

    stmt::MapBox along;
    along.axes.assign(std::make_move_iterator(reader.axes.begin() + leading),
                      std::make_move_iterator(reader.axes.end()));
    std::vector<Axis> own_box;
    for (const auto& axis : along.axes) own_box.push_back(axis.range);
    along.count = volume(own_box);
    along.site = reg(unit().reg(reader.site).name + "_along", Ty::Int);
    // What the consumer's registers of the row hold is the same for every site along it.
    Block row;
    for (std::size_t a = 0; a < leading; ++a) {
      const stmt::MapBox::LoopAxis& made_axis = made.axes[a];
      const stmt::MapBox::LoopAxis& own = reader.axes[a];
      // The loops of several clauses may share a coordinate's register.
      if (own.variable != made_axis.variable) {
        row.push_back(stmt::Let{own.variable, r(made_axis.variable)});
      }
      if (own.coordinate != own.variable && own.coordinate != made_axis.coordinate) {
        row.push_back(stmt::Let{own.coordinate, r(made_axis.coordinate)});
      }
    }
    Reg row_start = reg(unit().reg(reader.site).name + "_row", Ty::Int);
    row.push_back(stmt::Let{row_start, bin(BOp::IMul, r(made.site), along.count)});
    along.body.push_back(stmt::Let{reader.site, bin(BOp::IAdd, r(row_start), r(along.site))});
    substitute(reader.body, rows.reads);
    along.body.insert(along.body.end(), std::make_move_iterator(reader.body.begin()),
                      std::make_move_iterator(reader.body.end()));
    row.push_back(std::move(along));

    Ex site = r(made.site);
    std::erase_if(made.body, [&](const Stmt& statement) {
      return stores_at_site(statement, site, rows.planes);
    });
    insert_before_frees(made.body, std::move(row));
    reassemble(block, {rows.producer, rows.producer, rows.consumer}, rows.planes,
               [&](Block& into) { into.push_back(std::move(block[rows.producer])); });
  }

  RowLoops loops_;
};

}  // namespace

void fuse_rows(Unit& unit, RowLoops loops) {
  RowFusion fusion(unit, loops);
  fusion.fuse_in(unit.body);
}

}  // namespace sorvel::kernel::lower
