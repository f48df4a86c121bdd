#include "sorvel/kernel/c/speller.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/match.h"
#include "base/text.h"
#include "sorvel/kernel/c/literals.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::c {

using namespace lower;

Speller::Speller(const Unit& unit, const Names& names, Helpers& helpers, Storage storage,
                 const Block& body)
    : ExpressionSpeller(unit, names, helpers), storage_(storage) {
  for (const char* parameter : {"s", "out", "box", "present"}) claim(parameter);
  for (std::string_view suffix : unit_suffixes) claim(base::format("{}{}", names.prefix, suffix));
  // A register is read where a statement that acts reads it, or where the answer does, or where
  // the value of a register that is read does.
  std::unordered_map<Reg, std::vector<Ex>> values;
  std::unordered_set<Reg> changed;  // Other than by a `Let`.
  std::vector<Reg> reads;
  for_each_statement(body, [&](const Stmt& statement) {
    if (const auto* release = statement.as<stmt::Free>()) freed_.insert(release->reg);
    if (!statement.as<stmt::Let>()) {
      for (Reg reg : written(statement)) changed.insert(reg);
    }
    if (std::optional<std::pair<Reg, Ex>> set = setting(statement)) {
      values[set->first].push_back(set->second);
      return;
    }
    for (Ex expression : expressions(statement)) regs_in(unit.exprs, expression, reads);
  });
  std::vector<Reg> answered;
  for (Ex expression : answer_expressions(unit)) regs_in(unit.exprs, expression, answered);
  reads.insert(reads.end(), answered.begin(), answered.end());
  while (!reads.empty()) {
    Reg reg = reads.back();
    reads.pop_back();
    if (!read_.insert(reg).second) continue;
    for (Ex value : values[reg]) regs_in(unit.exprs, value, reads);
  }
  for (const auto& [reg, set] : values) {
    if (set.size() == 1 && !changed.contains(reg)) single_lets_[reg.index] = set.front();
  }
  statements(body);
  std::erase_if(lets_, [&](Reg let) { return std::ranges::count(answered, let) > 0; });
  mark_unread_lets(0);
}

void Speller::mark_unread_lets(std::size_t outer_lets) {
  // A register read in one block that sets it may go unread in another.
  for (auto let = lets_.begin() + outer_lets; let != lets_.end(); ++let) {
    if (!locals_[let->index].read_here) line("(void){};", name(*let));
  }
  lets_.resize(outer_lets);
}

std::optional<std::pair<Reg, Ex>> Speller::setting(const Stmt& statement) {
  if (const auto* let = statement.as<stmt::Let>()) return std::pair{let->reg, let->value};
  if (const auto* assign = statement.as<stmt::Assign>())
    return std::pair{assign->reg, assign->value};
  return std::nullopt;
}

bool Speller::is_unread(Reg reg) const { return !read_.contains(reg); }

void Speller::statements(const Block& block) {
  for (const Stmt& statement : block) std::visit([&](const auto& form) { spell(form); }, statement);
}

void Speller::nested(const Block& block) {
  std::size_t mark = scope_.mark();
  std::size_t outer_lets = lets_.size();
  ++depth_;
  statements(block);
  mark_unread_lets(outer_lets);
  --depth_;
  scope_.release(mark);
}

const std::string& Speller::define(Reg reg) {
  locals_[reg.index] = {.name = claim(unit_.reg(reg).name)};
  return name(reg);
}

std::string Speller::sentence(std::string_view text, std::optional<Ex> guard) {
  if (!guard) return c_string(text);
  return base::format("({}) ? {} : (const char *)0", ex(*guard), c_string(text));
}

void Speller::spell(const stmt::Let& let) {
  std::string value = ex(let.value);
  lets_.push_back(let.reg);
  if (!is_plane(unit_.reg(let.reg).ty)) {
    return line("{} {} = {};", type_of(let.reg), define(let.reg), value);
  }
  auto source = unit_.exprs.as<ex::R>(let.value);
  auto port = unit_.exprs.as<ex::Port>(let.value);
  bool read_only = source ? locals_[source->reg.index].read_only : port->part == PortPart::Plane;
  line("{}{} *{} = {};", read_only ? "const " : "", type_of(let.reg), define(let.reg), value);
  locals_[let.reg.index].read_only = read_only;
}

void Speller::spell(const stmt::Assign& assign) {
  auto sum = unit_.exprs.as<ex::Bin>(assign.value);
  bool accumulates = sum && (sum->op == BOp::Add || sum->op == BOp::IAdd) &&
                     unit_.exprs.as<ex::R>(sum->left) == ex::R{assign.reg};
  if (accumulates) return line("{} += {};", name(assign.reg), ex(sum->right));
  line("{} = {};", name(assign.reg), ex(assign.value));
}

void Speller::spell(const stmt::Alloc& alloc) {
  std::string count = ex(alloc.count);
  std::string_view sample = type_of(alloc.reg);
  const std::string& u = names_.prefix;
  define(alloc.reg);
  Local& local = locals_[alloc.reg.index];
  local.allocated = true;
  if (storage_ == Storage::Malloc) {
    bool of_ints = unit_.reg(alloc.reg).ty == Ty::IntPlane;
    helpers_.int_alloc |= of_ints;
    return line("{} *{} = {}_{}({});", sample, local.name, u, of_ints ? "ialloc" : "alloc", count);
  }
  helpers_.take = true;
  std::string take = base::format("{0}_take(&{0}_a, {1}, sizeof({2}))", u, count, sample);
  if (storage_ == Storage::Sizing && !freed_.contains(alloc.reg)) return line("{};", take);
  local.arena_offset = claim(local.name + "_at");
  line("int64_t {} = {};", local.arena_offset, take);
  if (storage_ == Storage::Arena) {
    line("{0} *{1} = ({0} *)({2}_a.base + {3});", sample, local.name, u, local.arena_offset);
    // A plane that nothing reads is still taken, since the region may not hold it.
    if (is_unread(alloc.reg)) line("(void){};", local.name);
  }
}

void Speller::free(Reg reg) {
  const Local& local = locals_[reg.index];
  if (!local.allocated) return;
  if (storage_ == Storage::Malloc) return line("free({});", local.name);
  helpers_.give = true;
  line("{0}_give(&{0}_a, {1});", names_.prefix, local.arena_offset);
}

void Speller::table(Reg reg, std::size_t size, const std::string& entries) {
  // C has no array of no elements.
  line("static const {} {}[{}] = {{ {} }};", type_of(reg), define(reg), size == 0 ? 1 : size,
       size == 0 ? "0" : entries);
  locals_[reg.index].read_only = true;
  lets_.push_back(reg);
}

void Speller::spell(const stmt::RealTable& reals) {
  auto literal = [&](double value) { return c_lit(value, unit_.realization.run); };
  table(reals.reg, reals.values.size(), base::join(reals.values, ", ", literal));
}

void Speller::spell(const stmt::IntTable& ints) {
  table(ints.reg, ints.values.size(), base::join(ints.values, ", ", c_int));
}

void Speller::spell(const stmt::Store& store) {
  line("{}[{}] = {};", plane(store.plane), ex(store.index), ex(store.value));
}

void Speller::spell(const stmt::Copy& copy) {
  line("memcpy({}, {} + ({}), (size_t)({}) * sizeof({}));", plane(copy.destination),
       plane(copy.source), ex(copy.offset), ex(copy.count),
       names_.scalar_type(unit_.ty_of(copy.destination)));
}

void Speller::spell(const stmt::For& loop) {
  std::size_t mark = scope_.mark();
  auto bound = unit_.exprs.as<ex::Bin>(loop.upper);
  bool binds_loosely = unit_.exprs.as<ex::Sel>(loop.upper) ||
                       (bound && bound->op >= BOp::IAnd && bound->op <= BOp::IXor);
  std::string upper = binds_loosely ? "(" + ex(loop.upper) + ")" : ex(loop.upper);
  line("for (int64_t {0} = {1}; {0} < {2}; {0}++) {{", define(loop.variable), ex(loop.lower),
       upper);
  nested(loop.body);
  line("}}");
  scope_.release(mark);
}

void Speller::spell(const stmt::Ring& ring) {
  static constexpr std::string_view helpers[] = {"iadd", "isub", "imul"};
  helpers_.ring = true;
  std::string value =
      base::format("{}_{}({}, {}, {})", names_.prefix, helpers[std::to_underlying(ring.op)],
                   ex(ring.left), ex(ring.right), sentence(ring.sentence, ring.guard));
  if (ring.declare) {
    lets_.push_back(ring.reg);
    return line("int64_t {} = {};", define(ring.reg), value);
  }
  line("{} = {};", name(ring.reg), value);
}

void Speller::spell(const stmt::Floor& floor) {
  helpers_.floor = true;
  std::string value = base::format("{}_floor({}, {})", names_.prefix, ex(floor.value),
                                   sentence(floor.sentence, floor.guard));
  lets_.push_back(floor.reg);
  line("int64_t {} = {};", define(floor.reg), value);
}

void Speller::spell(const stmt::Loop& loop) {
  line("for (;;) {{");
  nested(loop.body);
  line("}}");
}

void Speller::spell(const stmt::If& branch) {
  line("if ({}) {{", ex(branch.condition));
  nested(branch.then);
  if (!branch.otherwise.empty()) {
    line("}} else {{");
    nested(branch.otherwise);
  }
  line("}}");
}

void Speller::spell(const stmt::Check& check) {
  std::string condition = ex(check.condition);
  if (check.guard) condition = base::format("!({}) || ({})", ex(*check.guard), condition);
  line("{}_ck({}, {});", names_.prefix, condition, c_string(check.sentence));
}

void Speller::spell(const stmt::Color& color) {
  helpers_.color = true;
  std::string result = claim(unit_.reg(color.channels[0]).name + 'v');
  line("{} {}[4];", names_.real, result);
  line("{}_oklch({}, {}, {}, {});", names_.prefix, ex(color.lightness), ex(color.chroma),
       ex(color.hue), result);
  for (std::size_t k = 0; k < color.channels.size(); ++k) {
    std::string channel = define(color.channels[k]);
    line("{} {} = {}[{}];", names_.real, channel, result, k);
    // A reader of one channel leaves the others unread.
    if (is_unread(color.channels[k])) line("(void){};", channel);
  }
}

void Speller::spell(const stmt::PortSet& set) {
  const PortMembers& members = names_.members[set.slot.index];
  bool is_tag = set.part == PortPart::OutPresent;
  line("s->{} = {};", is_tag ? members.out_tag : members.leaves[set.component], ex(set.value));
}

void Speller::spell(const stmt::OutStore& store) {
  std::string value = ex(store.value);
  if (unit_.port(store.slot).leaf(store.component) == value::Leaf::Bool) {
    value = base::format("(unsigned char)(({}) != 0)", value);
  }
  line("s->{}[{}] = {};", names_.members[store.slot.index].out_planes[store.component],
       ex(store.index), value);
}

void Speller::spell(const stmt::OutCopy& copy) {
  line("memmove(s->{}, {}, (size_t)({}) * sizeof({}));",
       names_.members[copy.slot.index].out_planes[copy.component], plane(copy.source),
       ex(copy.count), names_.scalar_type(unit_.ty_of(copy.source)));
}

}  // namespace sorvel::kernel::c
