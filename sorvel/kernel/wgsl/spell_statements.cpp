#include <algorithm>
#include <bit>
#include <utility>

#include "base/scope.h"
#include "base/text.h"
#include "sorvel/kernel/lower/walk.h"
#include "sorvel/kernel/wgsl/frame.h"
#include "sorvel/kernel/wgsl/speller.h"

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

Sp::Sp(const Unit& unit, Layout& layout)
    : unit_(unit),
      layout_(layout),
      answer_(unit.answer ? &std::get<val::Field>(*unit.answer) : nullptr),
      planes_(unit.registers.size()) {}

Result<std::string> Sp::spell() && {
  statements(unit_.body);
  if (answer_) write_answer();
  if (!too_wide_) return std::move(text_);
  return base::fail(
      "this batch states the whole number {}, outside the i32 the wgsl realization carries ℤ in — "
      "WGSL states no i64; `engine: \"wasm\"` holds an Int at every width",
      *too_wide_);
}

void Sp::braced(std::string_view head, base::FunctionRef<void()> body) {
  line("{} {{", head);
  ++depth_;
  body();
  --depth_;
  line("}}");
}

void Sp::if_else(std::string_view condition, base::FunctionRef<void()> then,
                 base::FunctionRef<void()> otherwise) {
  braced(base::format("if ({})", condition), [&] {
    then();
    --depth_;
    line("}} else {{");
    ++depth_;
    otherwise();
  });
}

std::string Sp::fresh(std::string_view tag) {
  return base::format("zk_t{}_{}", ++temporaries_, tag);
}

std::string Sp::name(Reg reg) const { return register_name(unit_, reg); }

void Sp::statements(std::span<const Stmt> block) {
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
void Sp::lone_stores(std::span<const Stmt> stores) {
  braced("if (lid == 0i && !zk_dead)", [&] {
    for (const Stmt& statement : stores) {
      if (const auto* write = statement.as<stmt::Store>()) spell(*write);
      if (const auto* write = statement.as<stmt::OutStore>()) spell(*write);
    }
  });
  line("storageBarrier();");
}

/// Whether a statement holds a barrier or a `return`, or leaves a loop that does.
bool Sp::needs_every_invocation(const Stmt& statement) const {
  if (site_) return false;
  return (leave_ == Leave::Die && breaks_out(statement)) ||
         holds<stmt::Store, stmt::OutStore, stmt::Copy, stmt::OutCopy, stmt::MapFor, stmt::MapBox,
               stmt::MapReduce, stmt::MapArg, stmt::Return>(statement);
}

/// The value that invocation 0 computes, in a form that is known to be the same for all.
std::string Sp::agreed(std::string_view integer) {
  std::string word = fresh("u");
  braced("if (lid == 0i)", [&] { line("zk_word = {};", integer); });
  line("let {} = workgroupUniformLoad(&zk_word);", word);
  return word;
}

std::string Sp::agreed_truth(std::string_view truth) {
  return agreed(base::format("select(0i, 1i, {})", truth)) + " != 0i";
}

void Sp::serial_loop(std::string_view head, const Block& body, bool in_step) {
  base::ScopedValue leave(leave_, in_step ? Leave::Die : Leave::Break);
  braced(head, [&] {
    if (in_step) braced(base::format("if ({})", agreed_truth("zk_dead")), [&] { line("break;"); });
    statements(body);
  });
}

void Sp::spell(const stmt::For& loop, bool in_step) {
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

void Sp::spell(const stmt::Loop& loop, bool in_step) { serial_loop("loop", loop.body, in_step); }

void Sp::spell(const stmt::If& branch, bool in_step) {
  std::string condition = ex(branch.condition);
  if (in_step) condition = agreed_truth(condition);
  auto then = [&] { statements(branch.then); };
  if (branch.otherwise.empty()) return braced(base::format("if ({})", condition), then);
  if_else(condition, then, [&] { statements(branch.otherwise); });
}

void Sp::spell(const stmt::Return&) {
  braced("if (lid == 0i)", [&] { line("zk_st.stop = 1u;"); });
  line("return;");
}

void Sp::fail(std::uint32_t code, std::string_view ord) {
  static constexpr std::string_view leaving[] = {"zk_dead = true;", "break;", "continue;"};
  line("zk_fail(lid, {}u, {}u, {});", code, phase_, ord);
  line("{}", leaving[std::to_underlying(leave_)]);
}

void Sp::demand(std::string_view condition, std::optional<Ex> guard, std::uint32_t code) {
  std::string holds =
      guard ? base::format("!({}) || ({})", ex(*guard), condition) : std::string(condition);
  braced(base::format("if (!({}))", holds), [&] {
    fail(code, site_ ? base::format("u32({})", *site_) : base::format("{}u", no_site));
  });
}

void Sp::spell(const stmt::Check& check) {
  demand(ex(check.condition), check.guard, to_code(check.code));
}

void Sp::spell(const stmt::Ring& ring) {
  static constexpr std::string_view tests[] = {"zk_add_ok", "zk_sub_ok", "zk_mul_ok"};
  std::string left = ex(ring.left);
  demand(base::format("{}({}, {})", tests[std::to_underlying(ring.op)], left, ex(ring.right)),
         ring.guard, to_code(ring.code));
  line("{} = {};", name(ring.reg), binary({plain(ring.op), ring.left, ring.right}));
}

void Sp::spell(const stmt::Floor& floor) {
  std::string whole = fresh("fl");
  line("let {} = floor({});", whole, opaque(floor.value));
  std::string fits = base::format("{0} >= -2147483648.0f && {0} < 2147483648.0f", whole);
  demand(fits, floor.guard, to_code(FailCode::FloorRange));
  if (!floor.guard) return line("{} = i32({});", name(floor.reg), whole);
  line("{} = select(0i, i32({}), ({}));", name(floor.reg), whole, fits);
}

void Sp::spell(const stmt::Let& let) {
  if (!is_plane(unit_.reg(let.reg).ty)) return line("{} = {};", name(let.reg), ex(let.value));
  planes_[let.reg.index] = plane_ref(let.value);
}

void Sp::spell(const stmt::Assign& assign) { line("{} = {};", name(assign.reg), ex(assign.value)); }

/// The heap fills from both ends: from the bottom with the planes that all invocations share, and
/// from the top with those of single sites. Nothing is given back before the launch ends.
void Sp::spell(const stmt::Alloc& alloc) {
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

void Sp::table(Reg reg, std::span<const std::uint32_t> words) {
  planes_[reg.index] = Heap{reg};
  line("{} = {}i;", name(reg), layout_.heap_constants.size());
  layout_.heap_constants.insert(layout_.heap_constants.end(), words.begin(), words.end());
}

void Sp::spell(const stmt::RealTable& reals) {
  std::vector<std::uint32_t> words;
  for (double value : reals.values) {
    words.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
  }
  table(reals.reg, words);
}

void Sp::spell(const stmt::IntTable& ints) {
  std::vector<std::uint32_t> words;
  for (std::int64_t value : ints.values) words.push_back(narrowed(value));
  table(ints.reg, words);
}

void Sp::store(Ex plane, std::string_view at, std::string_view sample) {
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

void Sp::spell(const stmt::Store& write) {
  // The bits of a constant Int may be those of a NaN, which no constant may be.
  std::string at = index(write.index);
  bool is_int = unit_.ty_of(write.value) == Ty::Int;
  store(write.plane, at, is_int ? opaque(write.value) : ex(write.value));
}

void Sp::spell(const stmt::OutStore& write) {
  const PlaneBind& plane = buffer(write.slot, write.component, true);
  std::string sample = ex(write.value);
  if (plane.leaf == value::Leaf::Bool) sample = base::format("select(0u, 1u, {} != 0.0f)", sample);
  line("{}[{}] = {};", plane.identifier, index(write.index), sample);
}

void Sp::spell(const stmt::PortSet& set) {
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

void Sp::spell(const stmt::Color& color) {
  auto list = [&](std::span<const Ex> parts) {
    return base::join(parts, ", ", [&](Ex part) { return ex(part); });
  };
  std::string result = fresh("m");
  if (const auto* mix = std::get_if<stmt::Color::Mix>(&color.op)) {
    line("let {} = zk_mix4(vec4<f32>({}), vec4<f32>({}), {});", result, list(mix->from),
         list(mix->to), ex(mix->fraction));
  } else {
    line("let {} = zk_oklch({});", result, list(expressions(color)));
  }
  for (std::size_t k = 0; k < color.channels.size(); ++k) {
    line("{} = {}[{}];", name(color.channels[k]), result, k);
  }
}

}  // namespace sorvel::kernel::wgsl
