#include "sorvel/kernel/lower/tile_reductions.h"

#include "sorvel/kernel/lower/make_serial.h"

namespace sorvel::kernel::lower {
namespace {

class Tiles {
 public:
  explicit Tiles(SiteLoops& loops) : loops_(loops) {}

  /// Whether `index` stands in the expression only where it reads one of the planes.
  bool index_only_in_loads(Ex expression, const RegSet& planes, Ex index) const {
    if (auto load = loops_.exprs().as<ex::Load>(expression); load && load->index == index) {
      auto plane = loops_.exprs().as<ex::R>(load->plane);
      return plane && planes.contains(plane->reg);
    }
    if (expression == index) return false;
    return std::ranges::all_of(operands(loops_.exprs()[expression]), [&](Ex operand) {
      return index_only_in_loads(operand, planes, index);
    });
  }

  /// A walk over a box of one axis, as a walk over its sites.
  stmt::MapFor as_map_for(Stmt statement) {
    if (auto* map = statement.as<stmt::MapFor>()) return std::move(*map);
    auto& box = *statement.as<stmt::MapBox>();
    const stmt::MapBox::LoopAxis& axis = box.axes.front();
    Block body{
        stmt::Let{axis.variable, loops_.bin(BOp::IAdd, axis.range.start, loops_.r(box.site))},
        stmt::Let{axis.coordinate, loops_.r(axis.variable)}};
    for (Stmt& inner : box.body) body.push_back(std::move(inner));
    return {box.site, box.count, std::move(body)};
  }

  /// The producer fills a tile of its planes, and the reduction then takes the tile in, tile by
  /// tile in site order.
  std::size_t tile(Block& block, std::size_t at, std::size_t next, const RegSet& planes, Ex site) {
    if (!takes_tiles(block[next], planes)) return at + 1;
    const auto* box = block[at].as<stmt::MapBox>();
    bool by_rows = box && box->axes.size() > 1;
    Reg start = loops_.reg("tile_start", Ty::Int);
    for (Stmt& statement : *producer_of(loops_, block[at])->body) {
      if (!loops_.stores_at_site(statement, site, planes)) continue;
      auto& store = *statement.as<stmt::Store>();
      store.index = loops_.bin(BOp::ISub, store.index, loops_.r(start));
    }
    Block loops =
        by_rows ? tile_rows(std::move(*block[at].as<stmt::MapBox>()), std::move(block[next]), start)
                : tile_strips(as_map_for(std::move(block[at])), std::move(block[next]), start);

    Block tiled;
    for (std::size_t before = 0; before < at; ++before) {
      auto* alloc = block[before].as<stmt::Alloc>();
      if (alloc && planes.contains(alloc->reg) && !by_rows)
        alloc->count = at_most_a_tile(alloc->count);
      tiled.push_back(std::move(block[before]));
    }
    for (std::size_t between = at + 1; between < next; ++between) {
      tiled.push_back(std::move(block[between]));
    }
    for (Stmt& loop : loops) tiled.push_back(std::move(loop));
    std::size_t tiled_end = tiled.size();
    for (std::size_t after = next + 1; after < block.size(); ++after) {
      tiled.push_back(std::move(block[after]));
    }
    block = std::move(tiled);
    loops_.learn_definitions();
    return tiled_end;
  }

  /// Inside a tile the reduction counts its sites from the tile's start, so it may read its site
  /// only through the tile.
  bool takes_tiles(const Stmt& consumer, const RegSet& planes) {
    const auto* reduce = consumer.as<stmt::MapReduce>();
    if (!reduce) return false;
    Ex index = loops_.r(reduce->variable);
    return std::ranges::all_of(reduce->lanes, [&](const stmt::MapReduce::Lane& lane) {
      return index_only_in_loads(lane.value, planes, index);
    });
  }

  Ex at_most_a_tile(Ex count) {
    Ex size = loops_.integer(tile_samples);
    return loops_.sel(loops_.bin(BOp::ILt, count, size), count, size);
  }

  /// A walk over sites in strips of a tile's length.
  Block tile_strips(stmt::MapFor producer, Stmt reduce, Reg start) {
    Ex count = producer.count;
    Ex size = loops_.integer(tile_samples);
    Reg strip = loops_.reg("strip", Ty::Int);
    Reg end = loops_.reg("tile_end", Ty::Int);
    Ex zero = loops_.integer(0);
    Ex strips =
        loops_.bin(BOp::IAdd, loops_.bin(BOp::IDiv, count, size),
                   loops_.sel(loops_.bin(BOp::INe, loops_.bin(BOp::IRem, count, size), zero),
                              loops_.integer(1), zero));
    reduce.as<stmt::MapReduce>()->count = loops_.bin(BOp::ISub, loops_.r(end), loops_.r(start));
    Block strip_body{
        stmt::Let{start, loops_.bin(BOp::IMul, loops_.r(strip), size)},
        stmt::Let{end, loops_.sel(loops_.bin(BOp::ILt,
                                             loops_.bin(BOp::ISub, count, loops_.r(start)), size),
                                  count, loops_.bin(BOp::IAdd, loops_.r(start), size))},
        stmt::For{producer.variable, loops_.r(start), loops_.r(end), std::move(producer.body)},
        std::move(reduce),
    };
    return {stmt::For{strip, zero, strips, std::move(strip_body)}};
  }

  /// A walk over a box of several axes, a row of its last axis at a time. The serial form of the
  /// box, with the reduction after its innermost loop.
  Block tile_rows(stmt::MapBox box, Stmt reduce, Reg start) {
    const stmt::MapBox::LoopAxis& last = box.axes.back();
    reduce.as<stmt::MapReduce>()->count = last.range.extent;
    Block row = std::move(box.body);
    row.insert(row.begin(), stmt::Let{last.coordinate, loops_.r(last.variable)});
    row.push_back(
        stmt::Assign{box.site, loops_.bin(BOp::IAdd, loops_.r(box.site), loops_.integer(1))});
    Block nest{stmt::Let{start, loops_.r(box.site)},
               axis_loop(loops_, {}, last, std::move(row)).loop, std::move(reduce)};
    for (auto axis = box.axes.rbegin() + 1; axis != box.axes.rend(); ++axis) {
      nest.insert(nest.begin(), stmt::Let{axis->coordinate, loops_.r(axis->variable)});
      nest = {axis_loop(loops_, {}, *axis, std::move(nest)).loop};
    }
    nest.insert(nest.begin(), stmt::Let{box.site, loops_.integer(0)});
    return nest;
  }

 private:
  SiteLoops& loops_;
};

}  // namespace

bool walks_in_strips(const Unit& unit, const stmt::For& loop) {
  const auto* start = loop.body.empty() ? nullptr : loop.body.front().as<stmt::Let>();
  auto product = start ? unit.exprs.as<ex::Bin>(start->value) : std::nullopt;
  if (!product || product->op != BOp::IMul) return false;
  auto strip = unit.exprs.as<ex::R>(product->left);
  auto size = unit.exprs.as<ex::I>(product->right);
  return strip && strip->reg == loop.variable && size && size->value == tile_samples;
}

bool fits_a_tile(const Builder& build, Ex count) {
  std::optional<std::int64_t> sites = build.folded(count);
  return sites && *sites <= tile_samples;
}

bool takes_tiles(SiteLoops& loops, const Stmt& consumer, const RegSet& planes) {
  return Tiles(loops).takes_tiles(consumer, planes);
}

std::size_t tile_reduction(SiteLoops& loops, Block& block, std::size_t at, std::size_t next,
                           const RegSet& planes, Ex site) {
  return Tiles(loops).tile(block, at, next, planes, site);
}

}  // namespace sorvel::kernel::lower
