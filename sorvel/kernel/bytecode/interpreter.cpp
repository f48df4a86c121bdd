#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/checked.h"
#include "sorvel/kernel/bytecode/machine.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::bytecode {
namespace {

using lower::Fun;

template <class Real>
Real apply(Fun fun, Real x) {
  switch (fun) {
    case Fun::Sin: return std::sin(x);
    case Fun::Cos: return std::cos(x);
    case Fun::Tan: return std::tan(x);
    case Fun::Asin: return std::asin(x);
    case Fun::Acos: return std::acos(x);
    case Fun::Atan: return std::atan(x);
    case Fun::Exp: return std::exp(x);
    case Fun::Log: return std::log(x);
    case Fun::Log10: return std::log10(x);
    case Fun::Sqrt: return std::sqrt(x);
    case Fun::Abs: return std::abs(x);
    case Fun::Cbrt: return std::cbrt(x);
    case Fun::Lin: return static_cast<Real>(cmap::to_linear(x));
    default: std::unreachable();
  }
}

template <class Real>
Real apply(Fun fun, Real x, Real y) {
  if (fun == Fun::Pow) return std::pow(x, y);
  return fun == Fun::Atan2 ? std::atan2(x, y) : std::hypot(x, y);
}

template <class Real>
Real apply(Ar operation, Real x, Real y) {
  return operation == Ar::Add ? x + y : operation == Ar::Sub ? x - y : x * y;
}

// A comparison with a NaN y is false, which chooses y.
double minimum(double x, double y) { return std::isnan(x) || x < y ? x : y; }
double maximum(double x, double y) { return std::isnan(x) || x > y ? x : y; }

std::int64_t quotient(std::int64_t x, std::int64_t y) {
  return y == 0 ? 0 : y == -1 ? base::wrapping_sub(0, x) : x / y;
}

std::int64_t remainder(std::int64_t x, std::int64_t y) { return y == 0 || y == -1 ? 0 : x % y; }

std::int64_t ilog2(std::int64_t x) { return x < 1 ? 0 : std::bit_width(static_cast<Word>(x)) - 1; }

value::PlaneKind plane_kind(Storage storage) {
  if (storage == Storage::Int) return value::PlaneKind::I64;
  return storage == Storage::Float ? value::PlaneKind::F32 : value::PlaneKind::F64;
}

/// The register file of a run whose Real planes hold `Real`s.
template <class Real>
struct Registers {
  Word* words;

  Word& operator[](Register reg) const { return words[reg]; }
  std::int64_t integer(Register reg) const { return static_cast<std::int64_t>(words[reg]); }
  double real(Register reg) const { return std::bit_cast<double>(words[reg]); }
  float single(Register reg) const { return static_cast<float>(real(reg)); }
  Real carried(Register reg) const { return static_cast<Real>(real(reg)); }
  void set_real(Register reg, double x) const { words[reg] = std::bit_cast<Word>(x); }

  /// At f64 every sample of a scratch plane is a word as it stands, so nothing is tested.
  static bool holds_floats(const Ins& ins) {
    return std::is_same_v<Real, float> && static_cast<Storage>(ins.mode) == Storage::Float;
  }

  static Word load(const Ins& ins, Word plane, Word index) {
    if (holds_floats(ins)) return std::bit_cast<Word>(double{std::bit_cast<float*>(plane)[index]});
    Word sample;
    std::memcpy(&sample, std::bit_cast<Word*>(plane) + index, sizeof sample);
    return sample;
  }

  void store(const Ins& ins, Word plane, Word index, Register sample) const {
    if (holds_floats(ins)) {
      std::bit_cast<float*>(plane)[index] = single(sample);
    } else {
      std::memcpy(std::bit_cast<Word*>(plane) + index, &words[sample], sizeof(Word));
    }
  }

  void port_store(const Ins& ins, Word plane) const {
    if (static_cast<Storage>(ins.mode) != Storage::Byte)
      return store(ins, plane, words[ins.b], ins.c);
    std::bit_cast<std::uint8_t*>(plane)[words[ins.b]] = real(ins.c) != 0;
  }

  Word port(const Ins& ins, Word word) const {
    if (static_cast<Part>(ins.mode) != Part::At) return word;
    return std::bit_cast<Word>(std::bit_cast<std::uint8_t*>(word)[words[ins.c]] ? 1.0 : 0.0);
  }

  static void copy(const Ins& ins, Word destination, Word source, Word offset, std::int64_t count) {
    if (count <= 0) return;
    std::size_t bytes = holds_floats(ins) ? sizeof(float) : sizeof(Word);
    std::memmove(std::bit_cast<void*>(destination), std::bit_cast<char*>(source) + offset * bytes,
                 count * bytes);
  }

  void zip(const Ins& ins) const {
    auto plane = [&](Register reg) { return std::bit_cast<Real*>(words[reg]); };
    Word site = words[ins.e];
    plane(ins.a)[words[ins.b]] =
        apply(static_cast<Ar>(ins.mode), plane(ins.c)[site], plane(ins.d)[site]);
  }

  /// These two answer whether the run goes on.
  bool ring(const Ins& ins) const {
    std::int64_t x = integer(ins.b);
    std::int64_t y = integer(ins.c);
    std::int64_t wrapped;
    auto operation = static_cast<Ar>(ins.mode);
    bool overflows = operation == Ar::Add   ? __builtin_add_overflow(x, y, &wrapped)
                     : operation == Ar::Sub ? __builtin_sub_overflow(x, y, &wrapped)
                                            : __builtin_mul_overflow(x, y, &wrapped);
    words[ins.a] = wrapped;
    return !overflows || !words[ins.d];
  }

  bool floor(const Ins& ins) const {
    double whole = std::floor(real(ins.b));
    bool fits = whole >= -0x1p63 && whole < 0x1p63;
    words[ins.a] = fits ? static_cast<std::int64_t>(whole) : 0;
    return fits || !words[ins.c];
  }
};

template <class Real>
[[gnu::noinline]] void run_color(Registers<Real> r, const ColorOperation& operation) {
  auto x = [&](std::size_t i) { return r.real(operation.operands[i]); };
  cmap::Rgba color;
  if (operation.mixes) {
    color = cmap::mix({x(0), x(1), x(2), x(3)}, {x(4), x(5), x(6), x(7)}, x(8));
  } else {
    auto [red, green, blue] = cmap::from_oklch(x(0), x(1), x(2));
    color = {red, green, blue, 1.0};
  }
  for (std::size_t k = 0; k < color.size(); ++k) r.set_real(operation.channels[k], color[k]);
}

}  // namespace

template <class Real>
Result<Ending, std::uint32_t> Machine::execute() {
  const Registers<Real> r{registers_.data()};
  Word* const ports = port_words_.data();
  const Ins* const code = program_->code.data();
  for (const Ins* next = code;;) {
    const Ins& ins = *next++;
    const auto& [op, mode, a, b, c, d, e] = ins;
    // clang-format off
    switch (op) {
      case Op::Mov:   r[a] = r[b]; break;
      case Op::FNeg:  r.set_real(a, -r.real(b)); break;
      case Op::Not:   r[a] = !r[b]; break;
      case Op::FAdd:  r.set_real(a, r.real(b) + r.real(c)); break;
      case Op::FSub:  r.set_real(a, r.real(b) - r.real(c)); break;
      case Op::FMul:  r.set_real(a, r.real(b) * r.real(c)); break;
      case Op::FDiv:  r.set_real(a, r.real(b) / r.real(c)); break;
      case Op::SAdd:  r.set_real(a, r.single(b) + r.single(c)); break;
      case Op::SSub:  r.set_real(a, r.single(b) - r.single(c)); break;
      case Op::SMul:  r.set_real(a, r.single(b) * r.single(c)); break;
      case Op::SDiv:  r.set_real(a, r.single(b) / r.single(c)); break;
      case Op::FLt:   r[a] = r.real(b) < r.real(c); break;
      case Op::FLe:   r[a] = r.real(b) <= r.real(c); break;
      case Op::FGt:   r[a] = r.real(b) > r.real(c); break;
      case Op::FGe:   r[a] = r.real(b) >= r.real(c); break;
      case Op::FEq:   r[a] = r.real(b) == r.real(c); break;
      case Op::FNe:   r[a] = r.real(b) != r.real(c); break;
      case Op::IAdd:  r[a] = r[b] + r[c]; break;
      case Op::ISub:  r[a] = r[b] - r[c]; break;
      case Op::IMul:  r[a] = r[b] * r[c]; break;
      case Op::IDiv:  r[a] = quotient(r.integer(b), r.integer(c)); break;
      case Op::IRem:  r[a] = remainder(r.integer(b), r.integer(c)); break;
      case Op::And:
      case Op::IAnd:  r[a] = r[b] & r[c]; break;
      case Op::Or:
      case Op::IOr:   r[a] = r[b] | r[c]; break;
      case Op::IXor:  r[a] = r[b] ^ r[c]; break;
      case Op::ILt:   r[a] = r.integer(b) < r.integer(c); break;
      case Op::ILe:   r[a] = r.integer(b) <= r.integer(c); break;
      case Op::IGt:   r[a] = r.integer(b) > r.integer(c); break;
      case Op::IGe:   r[a] = r.integer(b) >= r.integer(c); break;
      case Op::IEq:   r[a] = r[b] == r[c]; break;
      case Op::INe:   r[a] = r[b] != r[c]; break;
      case Op::Un:    r.set_real(a, apply(Fun{mode}, r.carried(b))); break;
      case Op::Bi:    r.set_real(a, apply(Fun{mode}, r.carried(b), r.carried(c))); break;
      case Op::Min:   r.set_real(a, minimum(r.real(b), r.real(c))); break;
      case Op::Max:   r.set_real(a, maximum(r.real(b), r.real(c))); break;
      case Op::IsNan: r[a] = std::isnan(r.real(b)); break;
      case Op::ILog2: r[a] = ilog2(r.integer(b)); break;
      case Op::Sel:   r[a] = r[r[b] ? c : d]; break;
      case Op::IToF:  r.set_real(a, value::convert<Real>(r.integer(b))); break;
      case Op::FToI:  r[a] = base::saturating_cast<std::int64_t>(r.real(b)); break;
      case Op::BToF:  r.set_real(a, r[b] ? 1.0 : 0.0); break;
      case Op::FToB:  r[a] = r.real(b) != 0; break;

      case Op::Load:    r[a] = r.load(ins, r[b], r[c]); break;
      case Op::LoadAt:  r[a] = r.load(ins, r[b], r[c] + r[d]); break;
      case Op::Store:   r.store(ins, r[a], r[b], c); break;
      case Op::StoreAt: r.store(ins, r[a], r[b] + r[c], d); break;
      case Op::Zip:
      case Op::SZip:    r.zip(ins); break;
      case Op::Copy:    r.copy(ins, r[a], r[b], r[c], r.integer(d)); break;
      case Op::Table:   r[a] = std::bit_cast<Word>(program_->tables[b].data()); break;
      case Op::Free:    scratch_.release(std::bit_cast<void*>(r[a])); break;
      case Op::Alloc:
        r[a] = std::bit_cast<Word>(scratch_.allocate(plane_kind(Storage{mode}), r.integer(b)));
        if (!r[a]) return std::unexpected(lower::out_of_memory_code);
        break;

      case Op::Port:      r[a] = r.port(ins, ports[b]); break;
      case Op::PortSet:   ports[a] = r[b]; break;
      case Op::PortStore: r.port_store(ins, ports[a]); break;
      case Op::PortCopy:  r.copy(ins, ports[a], r[b], 0, r.integer(c)); break;
      case Op::Helper:    run_color(r, program_->color_operations[a]); break;

      case Op::Jmp:    next = code + a; break;
      case Op::Jz:     if (!r[a]) next = code + b; break;
      case Op::JgeI:   if (r.integer(a) >= r.integer(b)) next = code + c; break;
      case Op::Next:   ++r[a]; if (r.integer(a) < r.integer(b)) next = code + c; break;
      case Op::Next2:  ++r[a]; ++r[c]; if (r.integer(a) < r.integer(b)) next = code + d; break;
      case Op::Check:  if (!r[a] && r[b]) return std::unexpected(c); break;
      case Op::Ring:   if (!r.ring(ins)) return std::unexpected(e); break;
      case Op::Floor:  if (!r.floor(ins)) return std::unexpected(d); break;
      case Op::Stop:   return Ending::GuardFalse;
      case Op::Return: return Ending::Completed;
      default:         std::unreachable();
    }
    // clang-format on
  }
}

Result<Ending, std::uint32_t> Machine::run() {
  num::Scope width(program_->width);
  scratch_.release_all();
  return num::is_single() ? execute<float>() : execute<double>();
}

}  // namespace sorvel::kernel::bytecode
