#include "sorvel/kernel/bytecode/instructions.h"

#include <array>
#include <string_view>
#include <utility>

namespace sorvel::kernel::bytecode {
namespace {

/// The roles of each instruction's fields, as its row of `ops.def` gives them.
constexpr std::string_view roles_by_op[] = {
#define SORVEL_OP(name, roles) roles,
#include "sorvel/kernel/bytecode/ops.def"
#undef SORVEL_OP
};

/// What an instruction does with its fields, a letter for each (see `ops.def`). Only a `Port` that
/// reads a sample has roles that its mode decides.
constexpr std::string_view field_roles(const Ins& ins) {
  if (ins.op == Op::Port && static_cast<Part>(ins.mode) == Part::At) return "v-r";
  return roles_by_op[std::to_underlying(ins.op)];
}

constexpr std::uint32_t Ins::*fields[] = {&Ins::a, &Ins::b, &Ins::c, &Ins::d, &Ins::e};

constexpr bool is_read(char role) { return role == 'r' || role == 'u'; }
constexpr bool is_written(char role) { return role == 'v' || role == 'w' || role == 'u'; }

/// The fields of an instruction that name registers it reads, and those it writes, a bit each.
struct FieldMasks {
  std::uint8_t read = 0;
  std::uint8_t written = 0;
};

constexpr FieldMasks masks_of(std::string_view roles) {
  FieldMasks masks;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (is_read(roles[i])) masks.read |= 1 << i;
    if (is_written(roles[i])) masks.written |= 1 << i;
  }
  return masks;
}

/// The roles of each instruction's fields as masks, worked out before the program runs.
constexpr auto masks_by_op = [] {
  std::array<FieldMasks, op_count> masks{};
  for (std::size_t op = 0; op < op_count; ++op) masks[op] = masks_of(roles_by_op[op]);
  return masks;
}();
constexpr FieldMasks port_at_masks =
    masks_of(field_roles({.op = Op::Port, .mode = std::to_underlying(Part::At)}));

FieldMasks masks(const Ins& ins) {
  if (ins.op == Op::Port && static_cast<Part>(ins.mode) == Part::At) return port_at_masks;
  return masks_by_op[std::to_underlying(ins.op)];
}

template <class List>
List fields_in(const Ins& ins, std::uint8_t mask) {
  List registers;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (mask >> i & 1) registers.push_back(ins.*fields[i]);
  }
  return registers;
}

}  // namespace

base::SmallVector<Register, 5> Ins::reads() const {
  return fields_in<base::SmallVector<Register, 5>>(*this, masks(*this).read);
}

base::SmallVector<Register, 2> Ins::writes() const {
  return fields_in<base::SmallVector<Register, 2>>(*this, masks(*this).written);
}

void Ins::rename_reads(Register from, Register to) {
  std::uint8_t read = masks(*this).read;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (read >> i & 1 && this->*fields[i] == from) this->*fields[i] = to;
  }
}

bool Ins::is_value() const { return field_roles(*this).front() == 'v'; }

bool Ins::loads() const {
  return op == Op::Load || op == Op::LoadAt || op == Op::AddAt || op == Op::SubAt ||
         op == Op::MulAt || op == Op::AddLoad || op == Op::SubLoad || op == Op::MulLoad;
}

std::uint32_t* Ins::target() {
  std::size_t field = field_roles(*this).find('j');
  return field == std::string_view::npos ? nullptr : &(this->*fields[field]);
}

}  // namespace sorvel::kernel::bytecode
