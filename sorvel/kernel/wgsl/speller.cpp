#include "sorvel/kernel/wgsl/speller.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/scope.h"
#include "base/text.h"
#include "sorvel/kernel/lower/walk.h"
#include "sorvel/kernel/wgsl/frame.h"

namespace sorvel::kernel::wgsl {

using namespace lower;

namespace {

bool is_store(const Stmt& statement) {
  return statement.as<stmt::Store>() || statement.as<stmt::OutStore>();
}

/// Whether a statement can leave the loop around it.
bool breaks_out(const Stmt& statement) {
  const auto* branch = statement.as<stmt::If>();
  if (!branch) return statement.as<stmt::Break>();
  return std::ranges::any_of(branch->then, breaks_out) ||
         std::ranges::any_of(branch->otherwise, breaks_out);
}

}  // namespace

Speller::Speller(const Unit& unit, Layout& layout)
    : ExpressionSpeller(unit, layout),
      answer_(unit.answer ? &std::get<val::Field>(*unit.answer) : nullptr) {}

Result<std::string> Speller::spell() && {
  statements(unit_.body);
  if (answer_) write_answer();
  if (!too_wide_) return std::move(text_);
  return base::fail(
      "this batch states the whole number {}, outside the i32 the wgsl realization carries ℤ in — "
      "WGSL states no i64; `engine: \"wasm\"` holds an Int at every width",
      *too_wide_);
}

void Speller::braced(std::string_view head, base::FunctionRef<void()> body) {
  line("{} {{", head);
  ++depth_;
  body();
  --depth_;
  line("}}");
}

void Speller::if_else(std::string_view condition, base::FunctionRef<void()> then,
                      base::FunctionRef<void()> otherwise) {
  braced(base::format("if ({})", condition), [&] {
    then();
    --depth_;
    line("}} else {{");
    ++depth_;
    otherwise();
  });
}

std::string Speller::fresh(std::string_view tag) {
  return base::format("zk_t{}_{}", ++temporaries_, tag);
}

void Speller::statements(std::span<const Stmt> block) {
  for (auto statement = block.begin(); statement != block.end();) {
    if (!site_ && is_store(*statement)) {
      auto end = std::find_if_not(statement, block.end(), is_store);
      lone_stores({statement, end});
      statement = end;
      continue;
    }
    std::visit(
        [&](const auto& form) {
          if constexpr (requires { spell(form, true); }) {
            spell(form, needs_every_invocation(*statement));
          } else {
            spell(form);
          }
        },
        *statement);
    ++statement;
  }
}

/// Were every invocation to store, two writes to one site would race.
void Speller::lone_stores(std::span<const Stmt> stores) {
  braced("if (lid == 0i && !zk_dead)", [&] {
    for (const Stmt& statement : stores) {
      if (const auto* write = statement.as<stmt::Store>()) spell(*write);
      if (const auto* write = statement.as<stmt::OutStore>()) spell(*write);
    }
  });
  line("storageBarrier();");
}

/// Whether a statement holds a barrier or a `return`, or leaves a loop that does.
bool Speller::needs_every_invocation(const Stmt& statement) const {
  if (site_) return false;
  return (leave_ == Leave::Die && breaks_out(statement)) ||
         holds<stmt::Store, stmt::OutStore, stmt::Copy, stmt::OutCopy, stmt::MapFor, stmt::MapBox,
               stmt::MapReduce, stmt::MapArg, stmt::Return>(statement);
}

/// The value that invocation 0 computes, in a form that is known to be the same for all.
std::string Speller::agreed(std::string_view integer) {
  std::string word = fresh("u");
  braced("if (lid == 0i)", [&] { line("zk_word = {};", integer); });
  line("let {} = workgroupUniformLoad(&zk_word);", word);
  return word;
}

std::string Speller::agreed_truth(std::string_view truth) {
  return agreed(base::format("select(0i, 1i, {})", truth)) + " != 0i";
}

void Speller::serial_loop(std::string_view head, const Block& body, bool in_step) {
  base::ScopedValue leave(leave_, in_step ? Leave::Die : Leave::Break);
  braced(head, [&] {
    if (in_step) braced(base::format("if ({})", agreed_truth("zk_dead")), [&] { line("break;"); });
    statements(body);
  });
}

void Speller::spell(const stmt::For& loop, bool in_step) {
  std::string lower = ex(loop.lower);
  std::string upper = ex(loop.upper);
  if (in_step) {
    lower = agreed(lower);
    upper = agreed(upper);
  }
  serial_loop(
      base::format("for ({0} = {1}; {0} < {2}; {0} = {0} + 1i)", name(loop.variable), lower, upper),
      loop.body, in_step);
}

void Speller::spell(const stmt::Loop& loop, bool in_step) {
  serial_loop("loop", loop.body, in_step);
}

void Speller::spell(const stmt::If& branch, bool in_step) {
  std::string condition = ex(branch.condition);
  if (in_step) condition = agreed_truth(condition);
  auto then = [&] { statements(branch.then); };
  if (branch.otherwise.empty()) return braced(base::format("if ({})", condition), then);
  if_else(condition, then, [&] { statements(branch.otherwise); });
}

void Speller::spell(const stmt::Return&) {
  braced("if (lid == 0i)", [&] { line("zk_st.stop = 1u;"); });
  line("return;");
}

void Speller::fail(std::uint32_t code, std::string_view ord) {
  static constexpr std::string_view leaving[] = {"zk_dead = true;", "break;", "continue;"};
  line("zk_fail(lid, {}u, {}u, {});", code, phase_, ord);
  line("{}", leaving[std::to_underlying(leave_)]);
}

void Speller::demand(std::string_view condition, std::optional<Ex> guard, std::uint32_t code) {
  std::string holds =
      guard ? base::format("!({}) || ({})", ex(*guard), condition) : std::string(condition);
  braced(base::format("if (!({}))", holds), [&] {
    fail(code, site_ ? base::format("u32({})", *site_) : base::format("{}u", no_site));
  });
}

void Speller::spell(const stmt::Check& check) {
  demand(ex(check.condition), check.guard, to_code(check.code));
}

void Speller::spell(const stmt::Ring& ring) {
  static constexpr std::string_view tests[] = {"zk_add_ok", "zk_sub_ok", "zk_mul_ok"};
  std::string left = ex(ring.left);
  demand(base::format("{}({}, {})", tests[std::to_underlying(ring.op)], left, ex(ring.right)),
         ring.guard, to_code(ring.code));
  line("{} = {};", name(ring.reg), binary({plain(ring.op), ring.left, ring.right}));
}

void Speller::spell(const stmt::Floor& floor) {
  std::string whole = fresh("fl");
  line("let {} = floor({});", whole, opaque(floor.value));
  std::string fits = base::format("{0} >= -2147483648.0f && {0} < 2147483648.0f", whole);
  demand(fits, floor.guard, to_code(FailCode::FloorRange));
  if (!floor.guard) return line("{} = i32({});", name(floor.reg), whole);
  line("{} = select(0i, i32({}), ({}));", name(floor.reg), whole, fits);
}

void Speller::spell(const stmt::Let& let) {
  if (!is_plane(unit_.reg(let.reg).ty)) return line("{} = {};", name(let.reg), ex(let.value));
  planes_[let.reg.index] = plane_ref(let.value);
}

void Speller::spell(const stmt::Assign& assign) {
  line("{} = {};", name(assign.reg), ex(assign.value));
}

/// The heap fills from both ends: from the bottom with the planes that all invocations share, and
/// from the top with those of single sites. Nothing is given back before the launch ends.
void Speller::spell(const stmt::Alloc& alloc) {
  if (layout_.spans_workgroups) {
    auto is_this = [&](Ex plane) { return unit_.exprs.as<ex::R>(plane) == ex::R{alloc.reg}; };
    auto component = std::ranges::find_if(answer_->planes, is_this) - answer_->planes.begin();
    planes_[alloc.reg.index] = InResult{static_cast<std::size_t>(component)};
    return demand_result_room(alloc.count);
  }
  planes_[alloc.reg.index] = Heap{alloc.reg};
  std::string plane = name(alloc.reg);
  std::string count = ex(alloc.count);
  auto exhausted = [&] { fail(out_of_memory_code, base::format("u32(zk_hp) + u32({})", count)); };
  if (site_) {
    line("{0} = atomicSub(&zk_st.tail, {1}) - {1};", plane, count);
    return braced(base::format("if ({} < zk_hp)", plane), exhausted);
  }
  // The sum could overflow, and so pass for a position that fits.
  line("{} = zk_hp;", plane);
  if_else(base::format("{} > atomicLoad(&zk_st.tail) - zk_hp", count), exhausted,
          [&] { line("zk_hp = zk_hp + {};", count); });
}

void Speller::table(Reg reg, std::span<const std::uint32_t> words) {
  planes_[reg.index] = Heap{reg};
  line("{} = {}i;", name(reg), layout_.heap_constants.size());
  layout_.heap_constants.insert(layout_.heap_constants.end(), words.begin(), words.end());
}

void Speller::spell(const stmt::RealTable& reals) {
  std::vector<std::uint32_t> words;
  for (double value : reals.values) {
    words.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
  }
  table(reals.reg, words);
}

void Speller::spell(const stmt::IntTable& ints) {
  std::vector<std::uint32_t> words;
  for (std::int64_t value : ints.values) words.push_back(narrowed(value));
  table(ints.reg, words);
}

void Speller::store(Ex plane, std::string_view at, std::string_view sample) {
  PlaneRef place = plane_ref(plane);
  bool of_ints = unit_.plane_sample(plane) == Ty::Int;
  if (const auto* bound = std::get_if<Bound>(&place)) {
    line("{}[{}] = {};", bound->buffer->identifier, at, sample);
  } else if (const auto* result = std::get_if<InResult>(&place)) {
    write_result(result->component, at, sample);
  } else if (of_ints) {
    line("zk_heap[{} + {}] = bitcast<f32>({});", name(std::get<Heap>(place).base), at, sample);
  } else {
    line("zk_heap[{} + {}] = {};", name(std::get<Heap>(place).base), at, sample);
  }
}

void Speller::spell(const stmt::Store& write) {
  // The bits of a constant Int may be those of a NaN, which no constant may be.
  std::string at = index(write.index);
  bool is_int = unit_.ty_of(write.value) == Ty::Int;
  store(write.plane, at, is_int ? opaque(write.value) : ex(write.value));
}

void Speller::spell(const stmt::OutStore& write) {
  const PlaneBind& plane = buffer(write.slot, write.component, true);
  std::string sample = ex(write.value);
  if (plane.leaf == value::Leaf::Bool) sample = base::format("select(0u, 1u, {} != 0.0f)", sample);
  line("{}[{}] = {};", plane.identifier, index(write.index), sample);
}

void Speller::spell(const stmt::PortSet& set) {
  bool is_tag = set.part == PortPart::OutPresent;
  auto out = std::ranges::find_if(layout_.outs, [&](const OutField& field) {
    return field.name == unit_.port(set.slot).name && field.position == set.component &&
           (field.part == OutPart::Present) == is_tag;
  });
  if (out == layout_.outs.end()) base::unreachable("a written scalar has its word");
  std::string value = ex(set.value);
  if (out->leaf != value::Leaf::Bool)
    return line("zk_out[{}u] = bitcast<u32>({});", out->word, value);
  line("zk_out[{}u] = select(0u, 1u, {}{});", out->word, value,
       set.part == PortPart::Scalar ? " != 0.0f" : "");
}

void Speller::spell(const stmt::Color& color) {
  std::string result = fresh("m");
  line("let {} = zk_oklch({});", result,
       base::join(expressions(color), ", ", [&](Ex operand) { return ex(operand); }));
  for (std::size_t k = 0; k < color.channels.size(); ++k) {
    line("{} = {}[{}];", name(color.channels[k]), result, k);
  }
}

// Parallel forms.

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

void Speller::sites(std::string_view variable, std::string_view count, std::string_view first,
                    std::string_view stride, base::FunctionRef<void()> body) {
  base::ScopedValue site(site_, std::string(variable));
  base::ScopedValue leave(leave_, Leave::Continue);
  braced(
      base::format("for ({0} = {1}; {0} < {2}; {0} = {0} + {3})", variable, first, count, stride),
      body);
}

/// This invocation's share of the sites within its workgroup: inside another site, all of them.
void Speller::own_sites(std::string_view variable, std::string_view count,
                        base::FunctionRef<void()> body) {
  if (site_) return sites(variable, count, "0i", "1i", body);
  sites(variable, count, "lid", base::format("{}i", workgroup_size), body);
}

void Speller::par(std::string_view variable, std::string_view count,
                  base::FunctionRef<void()> body) {
  if (site_) return own_sites(variable, count, body);
  if (layout_.spans_workgroups) {
    braced("if (!zk_dead)", [&] { sites(variable, count, "zk_site", "zk_stride", body); });
  } else {
    braced("if (!zk_dead)", [&] { own_sites(variable, count, body); });
    line("storageBarrier();");
  }
  ++phase_;
}

void Speller::each_index(Ex count, base::FunctionRef<void(const std::string&)> body) {
  std::string variable = fresh("k");
  line("var {}: i32;", variable);
  par(variable, ex(count), [&] { body(variable); });
}

void Speller::spell(const stmt::Copy& copy) {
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

void Speller::spell(const stmt::OutCopy& copy) {
  const std::string& plane = buffer(copy.slot, copy.component, true).identifier;
  each_index(copy.count, [&](const std::string& at) {
    line("{}[{}] = {};", plane, at, plane_at(copy.source, at));
  });
}

void Speller::spell(const stmt::MapFor& map) {
  par(name(map.variable), ex(map.count), [&] { statements(map.body); });
}

void Speller::spell(const stmt::MapBox& map) {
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
void Speller::tree(base::FunctionRef<void()> step) {
  base::ScopedValue leave(leave_, Leave::Die);
  line("workgroupBarrier();");
  braced(base::format("for (var zk_s: i32 = {}i; zk_s > 0i; zk_s = zk_s / 2i)", workgroup_size / 2),
         [&] {
           braced("if (lid < zk_s)", step);
           line("workgroupBarrier();");
         });
}

void Speller::combine(const stmt::MapReduce& map, Ty ty, std::string_view total,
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

void Speller::spell(const stmt::MapReduce& map) {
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
void Speller::consider(const stmt::MapArg& map, std::string_view best, std::string_view at) {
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

void Speller::spell(const stmt::MapArg& map) {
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

void Speller::demand_result_room(Ex count) {
  demand(base::format("{} <= zk_u.res_len / {}i", ex(count), answer_->planes.size()), std::nullopt,
         result_too_short_code);
}

void Speller::write_result(std::size_t component, std::string_view at, std::string_view sample) {
  bool of_ints = unit_.plane_sample(answer_->planes[component]) == Ty::Int;
  line("zk_res[{}i * {} + {}i] = {};", answer_->planes.size(), at, component,
       of_ints ? base::format("f32({})", sample) : std::string(sample));
}

void Speller::write_answer() {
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
