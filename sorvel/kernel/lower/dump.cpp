#include "sorvel/kernel/lower/dump.h"

#include <utility>

#include "base/match.h"
#include "base/text.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

constexpr std::string_view carrier_names[] = {"Real", "Int", "Bool", "RealPlane", "IntPlane"};

constexpr std::string_view expression_names[] = {"F",   "I",    "B",   "R",    "Neg", "Not",
                                                 "Bin", "Call", "Sel", "Load", "Cvt", "Port"};

constexpr std::string_view statement_names[] = {
    "Let",   "Assign", "Alloc",  "Free",      "RealTable", "IntTable", "Store",   "Copy",
    "For",   "MapFor", "MapBox", "MapReduce", "MapArg",    "Ring",     "Floor",   "Loop",
    "Break", "If",     "Check",  "Color",     "PortSet",   "OutStore", "OutCopy", "Return"};
static_assert(std::size(statement_names) == std::variant_size_v<StmtVariant>);

struct PartName {
  std::string_view name;
  bool has_position;
};

constexpr PartName part_names[] = {{"Scalar", false},  {"Bool", false},    {"Comp", true},
                                   {"Count", false},   {"Start", true},    {"Ext", true},
                                   {"Plane", true},    {"At", true},       {"OutCount", false},
                                   {"OutPlane", true}, {"Present", false}, {"OutPresent", false},
                                   {"Bounded", true},  {"Spanned", true}};

constexpr std::string_view ring_names[] = {"Add", "Sub", "Mul"};
constexpr std::string_view reduction_names[] = {"Sum", "Min", "Max"};

std::string real_text(double value) {
  std::string text = base::format("{}", value);
  return text.find_first_of(".en") == std::string::npos ? text + ".0" : text;
}

std::string port_text(Slot slot, PortPart part, std::uint32_t position,
                      const std::string& site = "") {
  auto [name, has_position] = part_names[std::to_underlying(part)];
  if (!has_position) return base::format("{}, {}", slot.index, name);
  return base::format("{}, {}({}{}{})", slot.index, name, position, site.empty() ? "" : ", ", site);
}

/// What a statement holds beside its registers, expressions and blocks.
std::string detail(const Stmt& statement) {
  using Text = std::string;
  return base::match(
      statement, [](const stmt::Free& free) { return base::format("{}", free.reg.index); },
      [](const stmt::Ring& ring) { return Text(ring_names[std::to_underlying(ring.op)]); },
      [](const stmt::MapReduce& map) {
        return Text(reduction_names[std::to_underlying(map.reduction)]);
      },
      [](const stmt::MapArg& map) { return Text(map.minimum ? "Min" : "Max"); },
      [](const stmt::For& loop) { return Text(loop.flagged ? "flagged" : ""); },
      [](const stmt::Check& check) { return base::format("{}", to_code(check.code)); },
      [](const stmt::PortSet& set) { return port_text(set.slot, set.part, set.component); },
      [](const stmt::OutStore& store) {
        return port_text(store.slot, PortPart::OutPlane, store.component);
      },
      [](const stmt::OutCopy& copy) {
        return port_text(copy.slot, PortPart::OutPlane, copy.component);
      },
      [](const auto&) { return Text(); });
}

void dump_block(const Unit& unit, const Block& block, std::size_t depth, std::string& out) {
  std::string indent(2 * depth, ' ');
  for (const Stmt& statement : block) {
    base::append(out, "{}{}", indent, statement_names[statement.index()]);
    if (std::string text = detail(statement); !text.empty()) base::append(out, "({})", text);
    for (Reg reg : written(statement)) base::append(out, " {}#{}", unit.reg(reg).name, reg.index);
    for (Ex expression : expressions(statement)) base::append(out, " {}", dump(unit, expression));
    out += '\n';
    auto inner = blocks(statement);
    if (!inner.empty()) dump_block(unit, *inner[0], depth + 1, out);
    if (inner.size() == 2 && !inner[1]->empty()) {
      out += indent + "Else\n";
      dump_block(unit, *inner[1], depth + 1, out);
    }
  }
}

}  // namespace

std::string_view ty_name(Ty ty) { return carrier_names[std::to_underlying(ty)]; }

std::string dump(const Unit& unit, Ex expression) {
  ExNode node = unit.exprs[expression];
  std::string inner = base::join(operands(node), ", ", [&](Ex part) { return dump(unit, part); });
  std::string payload = base::match(
      node, [](ex::F real) { return real_text(real.value); },
      [](ex::I integer) { return base::format("{}", integer.value); },
      [](ex::B truth) { return base::format("{}", truth.value); },
      [](ex::R read) { return base::format("{}", read.reg.index); },
      [&](ex::Bin bin) { return base::format("{}, {}", info(bin.op).name, inner); },
      [&](ex::Call call) { return base::format("{}, [{}]", info(call.fun).name, inner); },
      [&](ex::Cvt cvt) { return base::format("{}, {}", info(cvt.conversion).name, inner); },
      [&](ex::Port port) { return port_text(port.slot, port.part, port.position, inner); },
      [&](auto) { return inner; });
  return base::format("{}({})", expression_names[node.index()], payload);
}

std::string dump(const Unit& unit, const Block& block) {
  std::string out;
  dump_block(unit, block, 0, out);
  return out;
}

}  // namespace sorvel::kernel::lower
