#include "base/scope.h"
#include "sorvel/kernel/wgsl/speller.h"

namespace sorvel::kernel::wgsl {

using namespace lower;

namespace {

/// Where the partial results of a reduction over one carrier are kept.
struct Partials {
  std::string_view own;     ///< An invocation's, over its own sites.
  std::string_view shared;  ///< The workgroup's array of all of them.
  std::string_view zero;
  std::string_view least;
  std::string_view greatest;
  std::string_view min;
  std::string_view max;
};

constexpr Partials real_partials{"zk_part",  "zk_wg",  "0.0f",  "(-zk_u.inf)",
                                 "zk_u.inf", "zk_min", "zk_max"};
constexpr Partials int_partials{"zk_parti",    "zk_wgi", "0i", "(-2147483647i - 1i)",
                                "2147483647i", "min",    "max"};

const Partials& partials(Ty ty) { return ty == Ty::Int ? int_partials : real_partials; }

}  // namespace

void Sp::sites(std::string_view variable, std::string_view count, std::string_view first,
               std::string_view stride, base::FunctionRef<void()> body) {
  base::ScopedValue site(site_, std::string(variable));
  base::ScopedValue leave(leave_, Leave::Continue);
  braced(
      base::format("for ({0} = {1}; {0} < {2}; {0} = {0} + {3})", variable, first, count, stride),
      body);
}

/// This invocation's share of the sites within its workgroup: inside another site, all of them.
void Sp::own_sites(std::string_view variable, std::string_view count,
                   base::FunctionRef<void()> body) {
  if (site_) return sites(variable, count, "0i", "1i", body);
  sites(variable, count, "lid", base::format("{}i", workgroup_size), body);
}

void Sp::par(std::string_view variable, std::string_view count, base::FunctionRef<void()> body) {
  if (site_) return own_sites(variable, count, body);
  if (layout_.spans_workgroups) {
    braced("if (!zk_dead)", [&] { sites(variable, count, "zk_site", "zk_stride", body); });
  } else {
    braced("if (!zk_dead)", [&] { own_sites(variable, count, body); });
    line("storageBarrier();");
  }
  ++phase_;
}

void Sp::each_index(Ex count, base::FunctionRef<void(const std::string&)> body) {
  std::string variable = fresh("k");
  line("var {}: i32;", variable);
  par(variable, ex(count), [&] { body(variable); });
}

void Sp::spell(const stmt::Copy& copy) {
  std::string offset = ex(copy.offset);
  each_index(copy.count, [&](const std::string& at) {
    auto from = [&](Ex source) {
      store(copy.destination, at, plane_at(source, base::format("({} + {})", offset, at)));
    };
    auto choice = unit_.exprs.as<ex::Sel>(copy.source);
    if (!choice) return from(copy.source);
    if_else(
        ex(choice->condition), [&] { from(choice->then); }, [&] { from(choice->otherwise); });
  });
}

void Sp::spell(const stmt::OutCopy& copy) {
  const std::string& plane = buffer(copy.slot, copy.component, true).identifier;
  each_index(copy.count, [&](const std::string& at) {
    line("{}[{}] = {};", plane, at, plane_at(copy.source, at));
  });
}

void Sp::spell(const stmt::MapFor& map) {
  par(name(map.variable), ex(map.count), [&] { statements(map.body); });
}

void Sp::spell(const stmt::MapBox& map) {
  par(name(map.site), ex(map.count), [&] {
    line("zk_q = {};", name(map.site));
    for (std::size_t axis = map.axes.size(); axis-- > 1;) {
      const auto& [range, variable, coordinate] = map.axes[axis];
      std::string extent = opaque(range.extent);
      line("{} = {} + (zk_q % {});", name(variable), ex(range.start), extent);
      line("zk_q = zk_q / {};", extent);
    }
    if (!map.axes.empty()) {
      line("{} = {} + zk_q;", name(map.axes[0].variable), ex(map.axes[0].range.start));
    }
    for (const auto& axis : map.axes) line("{} = {};", name(axis.coordinate), name(axis.variable));
    statements(map.body);
  });
}

/// Halves the workgroup's partials down to the first. A step joins `lid + zk_s` into `lid`.
void Sp::tree(base::FunctionRef<void()> step) {
  base::ScopedValue leave(leave_, Leave::Die);
  line("workgroupBarrier();");
  braced(base::format("for (var zk_s: i32 = {}i; zk_s > 0i; zk_s = zk_s / 2i)", workgroup_size / 2),
         [&] {
           braced("if (lid < zk_s)", step);
           line("workgroupBarrier();");
         });
}

void Sp::combine(const stmt::MapReduce& map, Ty ty, std::string_view total,
                 std::string_view sample) {
  if (map.reduction != Reduction::Sum) {
    std::string_view extremum =
        map.reduction == Reduction::Min ? partials(ty).min : partials(ty).max;
    return line("{0} = {1}({0}, {2});", total, extremum, sample);
  }
  if (ty == Ty::Int) {
    demand(base::format("zk_add_ok({}, {})", total, sample), std::nullopt,
           to_code(FailCode::IntRange));
  }
  line("{0} = ({0} + {1});", total, sample);
}

void Sp::spell(const stmt::MapReduce& map) {
  std::string site = name(map.variable);
  auto carrier = [&](const stmt::MapReduce::Lane& lane) { return unit_.reg(lane.accumulator).ty; };
  if (site_) {
    return own_sites(site, ex(map.count), [&] {
      for (const auto& lane : map.lanes) {
        combine(map, carrier(lane), name(lane.accumulator), ex(lane.value));
      }
    });
  }
  // The workgroup's partials hold one lane at a time.
  for (const auto& lane : map.lanes) {
    Ty ty = carrier(lane);
    const Partials& kept = partials(ty);
    line("{} = {};", kept.own,
         map.reduction == Reduction::Sum   ? kept.zero
         : map.reduction == Reduction::Min ? kept.greatest
                                           : kept.least);
    own_sites(site, ex(map.count), [&] { combine(map, ty, kept.own, ex(lane.value)); });
    line("{}[lid] = {};", kept.shared, kept.own);
    tree([&] {
      combine(map, ty, base::format("{}[lid]", kept.shared),
              base::format("{}[lid + zk_s]", kept.shared));
    });
    combine(map, ty, name(lane.accumulator), base::format("{}[0]", kept.shared));
    line("workgroupBarrier();");
    ++phase_;
  }
}

/// Scans this invocation's sites, keeping the best sample in `best` and its site in `at`.
void Sp::consider(const stmt::MapArg& map, std::string_view best, std::string_view at) {
  std::string site = name(map.variable);
  std::string better = name(map.flag);
  // An invocation's first sample is not the field's first, so a NaN must not become its best.
  bool skips_nan = !site_ && unit_.reg(map.best).ty == Ty::Real;
  line("{} = -1i;", at);
  own_sites(site, ex(map.count), [&] {
    std::string sample = ex(map.value);
    line("{} = ({} < 0i) || ({} {} {});", better, at, sample, map.minimum ? '<' : '>', best);
    if (skips_nan) line("{0} = {0} && ({1} == 0i || !zk_isnan({2}));", better, site, sample);
    line("{0} = select({0}, {1}, {2});", best, sample, better);
    line("{0} = select({0}, {1}, {2});", at, site, better);
  });
}

void Sp::spell(const stmt::MapArg& map) {
  if (site_) return consider(map, name(map.best), name(map.best_index));

  const Partials& kept = partials(unit_.reg(map.best).ty);
  line("{} = {};", kept.own, kept.zero);
  consider(map, kept.own, "zk_partx");
  line("{}[lid] = {};", kept.shared, kept.own);
  line("zk_wgx[lid] = zk_partx;");
  tree([&] {
    std::string better = name(map.flag);
    line("{0} = ({1} < 0i) || (({2} >= 0i) && (({3} {4} {5}) || (({3} == {5}) && ({2} < {1}))));",
         better, "zk_wgx[lid]", "zk_wgx[lid + zk_s]", base::format("{}[lid + zk_s]", kept.shared),
         map.minimum ? '<' : '>', base::format("{}[lid]", kept.shared));
    for (std::string_view array : {kept.shared, std::string_view("zk_wgx")}) {
      line("{0}[lid] = select({0}[lid], {0}[lid + zk_s], {1});", array, better);
    }
  });
  line("{} = {}[0];", name(map.best), kept.shared);
  line("{} = zk_wgx[0];", name(map.best_index));
  line("workgroupBarrier();");
  ++phase_;
}

void Sp::demand_result_room(Ex count) {
  demand(base::format("{} <= zk_u.res_len / {}i", ex(count), answer_->planes.size()), std::nullopt,
         result_too_short_code);
}

void Sp::write_result(std::size_t component, std::string_view at, std::string_view sample) {
  bool of_ints = unit_.plane_sample(answer_->planes[component]) == Ty::Int;
  line("zk_res[{}i * {} + {}i] = {};", answer_->planes.size(), at, component,
       of_ints ? base::format("f32({})", sample) : std::string(sample));
}

void Sp::write_answer() {
  if (unit_.present) {
    line("zk_out[{}u] = select(0u, 1u, {});", layout_.outs.back().word, ex(*unit_.present));
  }
  std::vector<std::size_t> unwritten;
  for (std::size_t component = 0; component < answer_->planes.size(); ++component) {
    PlaneRef place = plane_ref(answer_->planes[component]);
    if (!std::holds_alternative<InResult>(place)) unwritten.push_back(component);
  }
  if (unwritten.empty()) return;
  demand_result_room(answer_->count);
  each_index(answer_->count, [&](const std::string& at) {
    for (std::size_t component : unwritten) {
      write_result(component, at, plane_at(answer_->planes[component], at));
    }
  });
}

}  // namespace sorvel::kernel::wgsl
