#include "sorvel/kernel/bytecode/instructions.h"

#include <array>
#include <string_view>
#include <utility>

namespace sorvel::kernel::bytecode {
namespace {

/// What an instruction does with its fields, a letter for each: `v` is the destination of a value
/// instruction, `w` any other register written, `r` one read, `u` one read and written, `j` a
/// jump's target, and `-` a number that is none of these.
constexpr std::string_view field_roles(const Ins& ins) {
  switch (ins.op) {
    case Op::Mov:
    case Op::FNeg:
    case Op::Not:
    case Op::Un:
    case Op::IsNan:
    case Op::ILog2:
    case Op::IToF:
    case Op::FToI:
    case Op::BToF:
    case Op::FToB: return "vr";
    case Op::Sel:
    case Op::LoadAt: return "vrrr";
    case Op::Port: return static_cast<Part>(ins.mode) == Part::At ? "v-r" : "v";
    case Op::StoreAt:
    case Op::Copy: return "rrrr";
    case Op::Zip:
    case Op::SZip: return "rrrrr";
    case Op::Next: return "urj--";
    case Op::Next2: return "uruj-";
    case Op::Alloc:
    case Op::SharedAlloc: return "wr";
    case Op::Free: return "r";
    case Op::Table: return "w";
    case Op::Store: return "rrr";
    case Op::Jmp: return "j----";
    case Op::NextStep: return "j";
    case Op::Jz: return "rj";
    case Op::JgeI: return "rrj";
    case Op::Check: return "rr";
    case Op::Ring: return "wrrr";
    case Op::Floor: return "wrr";
    case Op::PortSet: return "-r";
    case Op::PortStore:
    case Op::PortCopy: return "-rr";
    case Op::TakeShare: return "uu-";
    case Op::Helper:
    case Op::Stage:
    case Op::Wait:
    case Op::GuardHeld:
    case Op::Stop:
    case Op::Return: return "-";
    case Op::FAdd:
    case Op::FSub:
    case Op::FMul:
    case Op::FDiv:
    case Op::SAdd:
    case Op::SSub:
    case Op::SMul:
    case Op::SDiv:
    case Op::FLt:
    case Op::FLe:
    case Op::FGt:
    case Op::FGe:
    case Op::FEq:
    case Op::FNe:
    case Op::IAdd:
    case Op::ISub:
    case Op::IMul:
    case Op::IDiv:
    case Op::IRem:
    case Op::IAnd:
    case Op::IOr:
    case Op::IXor:
    case Op::ILt:
    case Op::ILe:
    case Op::IGt:
    case Op::IGe:
    case Op::IEq:
    case Op::INe:
    case Op::And:
    case Op::Or:
    case Op::Bi:
    case Op::Min:
    case Op::Max:
    case Op::Load: break;
  }
  return "vrr";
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

/// The roles of each instruction's fields as masks, worked out before the program runs; only a
/// `Port` that reads a sample has roles that its mode decides.
constexpr auto masks_by_op = [] {
  std::array<FieldMasks, op_count> masks{};
  for (std::size_t op = 0; op < op_count; ++op) masks[op] = masks_of(field_roles({Op(op)}));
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

std::uint32_t* Ins::target() {
  std::size_t field = field_roles(*this).find('j');
  return field == std::string_view::npos ? nullptr : &(this->*fields[field]);
}

}  // namespace sorvel::kernel::bytecode
