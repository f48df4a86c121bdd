#include "sorvel/kernel/bytecode/interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/checked.h"
#include "platform/os/pool.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::bytecode {
namespace {

using lower::compute;
using lower::Fun;
using lower::share_start;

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

  /// Raises the loop's counter, and answers whether it is still below its end.
  bool counts_on(Register counter, Register end) const {
    ++words[counter];
    return integer(counter) < integer(end);
  }

  /// These four answer whether the run goes on.
  bool allocate(const Ins& ins, Scratch& scratch) const {
    words[ins.a] =
        std::bit_cast<Word>(scratch.allocate(plane_kind(Storage{ins.mode}), integer(ins.b)));
    return words[ins.a] != 0;
  }

  bool allocate_shared(const Ins& ins, RunShare& share) const {
    words[ins.a] = std::bit_cast<Word>(
        share.planes->allocate(share.next_plane++, plane_kind(Storage{ins.mode}), integer(ins.b)));
    return words[ins.a] != 0;
  }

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

void take_share(Word& lower, Word& upper, const RunShare& share) {
  auto first = static_cast<std::int64_t>(lower);
  auto end = static_cast<std::int64_t>(upper);
  lower = static_cast<Word>(share_start(first, end, share.share, share.shares));
  upper = static_cast<Word>(share_start(first, end, share.share + 1, share.shares));
}

/// Readies the scratch planes and the count of instructions for a step. The planes that the shares
/// of a step write together are the step's own.
void start_step(const Program& program, Scratch& scratch, RunShare& share) {
  scratch.release_all();
  if (share.next_plane > 0) share.planes->release_all();
  share.next_plane = 0;
  share.instructions = program.straight_instructions;
}

/// Once a step of many has completed, makes what it wrote the states that the next reads, and
/// answers whether that one is to run.
bool take_step(const StepCode& code, Word* registers, Word* ports, const RunShare& share,
               StepRun& steps) {
  auto repeats = [&](const StepCode::State& state) {
    return registers[state.held] == registers[state.next];
  };
  if (steps.until_repeat && std::ranges::all_of(code.states, repeats)) return false;
  for (const StepCode::State& state : code.states) registers[state.held] = registers[state.next];
  for (const StepCode::Plane& plane : code.planes) {
    ports[plane.read] = ports[plane.written];
    std::swap(ports[plane.written], registers[plane.spare]);
  }
  steps.instructions = share.instructions;
  return ++steps.completed < steps.most;
}

/// At the end of a step of many: answers whether the next is to run, and readies it.
bool next_step(const Program& program, Word* registers, Word* ports, Scratch& scratch,
               RunShare& share, StepRun& steps) {
  if (!take_step(program.steps, registers, ports, share, steps)) return false;
  start_step(program, scratch, share);
  return true;
}

/// Runs `code` from its first instruction: the program's code of one step, or with `steps` the code
/// of many.
template <class Real>
Result<Ending, std::uint32_t> dispatch(const Program& program, const Ins* const code,
                                       Word* registers, Word* const ports, Scratch& scratch,
                                       RunShare& share, StepRun* steps) {
  const Registers<Real> r{registers};
  // Each instruction jumps straight to the next one's handler, which the processor predicts far
  // better than one shared jump. A computed jump reaches only labels of its own function, so every
  // handler is a line of this one; the work of any longer than a line is a member of `Registers`
  // or a function above.
  static constexpr void* handlers[] = {
      &&Mov,     &&FNeg,     &&Not,       &&FAdd,      &&FSub,        &&FMul,      &&FDiv,
      &&SAdd,    &&SSub,     &&SMul,      &&SDiv,      &&FLt,         &&FLe,       &&FGt,
      &&FGe,     &&FEq,      &&FNe,       &&IAdd,      &&ISub,        &&IMul,      &&IDiv,
      &&IRem,    &&IAnd,     &&IOr,       &&IXor,      &&ILt,         &&ILe,       &&IGt,
      &&IGe,     &&IEq,      &&INe,       &&And,       &&Or,          &&Un,        &&Bi,
      &&Min,     &&Max,      &&IsNan,     &&ILog2,     &&Sel,         &&Load,      &&LoadAt,
      &&StoreAt, &&Zip,      &&SZip,      &&Next,      &&Next2,       &&IToF,      &&FToI,
      &&BToF,    &&FToB,     &&Port,      &&Alloc,     &&SharedAlloc, &&Free,      &&Table,
      &&Store,   &&Copy,     &&Jmp,       &&Jz,        &&JgeI,        &&Check,     &&Ring,
      &&Floor,   &&Helper,   &&PortSet,   &&PortStore, &&PortCopy,    &&TakeShare, &&Stage,
      &&Wait,    &&NextStep, &&GuardHeld, &&Stop,      &&Return};
  static_assert(std::size(handlers) == static_cast<std::size_t>(Op::Return) + 1);
  const Ins* in = nullptr;
  const Ins* next = code;
  // clang-format off
#define DISPATCH()                                    \
  do {                                                \
    in = next++;                                      \
    goto* handlers[static_cast<std::size_t>(in->op)]; \
  } while (false)
  DISPATCH();
  // Arithmetic, comparisons and conversions, register to register.
  Mov:   r[in->a] = r[in->b]; DISPATCH();
  FNeg:  r.set_real(in->a, -r.real(in->b)); DISPATCH();
  Not:   r[in->a] = !r[in->b]; DISPATCH();
  FAdd:  r.set_real(in->a, r.real(in->b) + r.real(in->c)); DISPATCH();
  FSub:  r.set_real(in->a, r.real(in->b) - r.real(in->c)); DISPATCH();
  FMul:  r.set_real(in->a, r.real(in->b) * r.real(in->c)); DISPATCH();
  FDiv:  r.set_real(in->a, r.real(in->b) / r.real(in->c)); DISPATCH();
  SAdd:  r.set_real(in->a, r.single(in->b) + r.single(in->c)); DISPATCH();
  SSub:  r.set_real(in->a, r.single(in->b) - r.single(in->c)); DISPATCH();
  SMul:  r.set_real(in->a, r.single(in->b) * r.single(in->c)); DISPATCH();
  SDiv:  r.set_real(in->a, r.single(in->b) / r.single(in->c)); DISPATCH();
  FLt:   r[in->a] = r.real(in->b) < r.real(in->c); DISPATCH();
  FLe:   r[in->a] = r.real(in->b) <= r.real(in->c); DISPATCH();
  FGt:   r[in->a] = r.real(in->b) > r.real(in->c); DISPATCH();
  FGe:   r[in->a] = r.real(in->b) >= r.real(in->c); DISPATCH();
  FEq:   r[in->a] = r.real(in->b) == r.real(in->c); DISPATCH();
  FNe:   r[in->a] = r.real(in->b) != r.real(in->c); DISPATCH();
  IAdd:  r[in->a] = r[in->b] + r[in->c]; DISPATCH();
  ISub:  r[in->a] = r[in->b] - r[in->c]; DISPATCH();
  IMul:  r[in->a] = r[in->b] * r[in->c]; DISPATCH();
  IDiv:  r[in->a] = quotient(r.integer(in->b), r.integer(in->c)); DISPATCH();
  IRem:  r[in->a] = remainder(r.integer(in->b), r.integer(in->c)); DISPATCH();
  And:
  IAnd:  r[in->a] = r[in->b] & r[in->c]; DISPATCH();
  Or:
  IOr:   r[in->a] = r[in->b] | r[in->c]; DISPATCH();
  IXor:  r[in->a] = r[in->b] ^ r[in->c]; DISPATCH();
  ILt:   r[in->a] = r.integer(in->b) < r.integer(in->c); DISPATCH();
  ILe:   r[in->a] = r.integer(in->b) <= r.integer(in->c); DISPATCH();
  IGt:   r[in->a] = r.integer(in->b) > r.integer(in->c); DISPATCH();
  IGe:   r[in->a] = r.integer(in->b) >= r.integer(in->c); DISPATCH();
  IEq:   r[in->a] = r[in->b] == r[in->c]; DISPATCH();
  INe:   r[in->a] = r[in->b] != r[in->c]; DISPATCH();
  Un:    r.set_real(in->a, compute(Fun{in->mode}, r.carried(in->b))); DISPATCH();
  Bi:    r.set_real(in->a, compute(Fun{in->mode}, r.carried(in->b), r.carried(in->c))); DISPATCH();
  Min:   r.set_real(in->a, minimum(r.real(in->b), r.real(in->c))); DISPATCH();
  Max:   r.set_real(in->a, maximum(r.real(in->b), r.real(in->c))); DISPATCH();
  IsNan: r[in->a] = std::isnan(r.real(in->b)); DISPATCH();
  ILog2: r[in->a] = ilog2(r.integer(in->b)); DISPATCH();
  Sel:   r[in->a] = r[r[in->b] ? in->c : in->d]; DISPATCH();
  IToF:  r.set_real(in->a, value::convert<Real>(r.integer(in->b))); DISPATCH();
  FToI:  r[in->a] = base::saturating_cast<std::int64_t>(r.real(in->b)); DISPATCH();
  BToF:  r.set_real(in->a, r[in->b] ? 1.0 : 0.0); DISPATCH();
  FToB:  r[in->a] = r.real(in->b) != 0; DISPATCH();

  // Planes: loads and stores, copies, tables and scratch.
  Load:    r[in->a] = r.load(*in, r[in->b], r[in->c]); DISPATCH();
  LoadAt:  r[in->a] = r.load(*in, r[in->b], r[in->c] + r[in->d]); DISPATCH();
  Store:   r.store(*in, r[in->a], r[in->b], in->c); DISPATCH();
  StoreAt: r.store(*in, r[in->a], r[in->b] + r[in->c], in->d); DISPATCH();
  Zip:
  SZip:    r.zip(*in); DISPATCH();
  Copy:    r.copy(*in, r[in->a], r[in->b], r[in->c], r.integer(in->d)); DISPATCH();
  Table:   r[in->a] = std::bit_cast<Word>(program.tables[in->b].data()); DISPATCH();
  Free:    scratch.release(std::bit_cast<void*>(r[in->a])); DISPATCH();
  Alloc:       if (!r.allocate(*in, scratch)) return std::unexpected(lower::out_of_memory_code); DISPATCH();
  SharedAlloc: if (!r.allocate_shared(*in, share)) return std::unexpected(lower::out_of_memory_code); DISPATCH();

  // Ports, and the colour helpers.
  Port:      r[in->a] = r.port(*in, ports[in->b]); DISPATCH();
  PortSet:   ports[in->a] = r[in->b]; DISPATCH();
  PortStore: r.port_store(*in, ports[in->a]); DISPATCH();
  PortCopy:  r.copy(*in, ports[in->a], r[in->b], 0, r.integer(in->c)); DISPATCH();
  Helper:    run_color(r, program.color_operations[in->a]); DISPATCH();

  // Control: jumps, loops, checks that end the run, shares and their waits.
  Jmp:    share.instructions += in->e; next = code + in->a; DISPATCH();
  Jz:     if (!r[in->a]) next = code + in->b; DISPATCH();
  JgeI:   if (r.integer(in->a) >= r.integer(in->b)) next = code + in->c; DISPATCH();
  Next:   share.instructions += in->e; if (r.counts_on(in->a, in->b)) next = code + in->c; DISPATCH();
  Next2:  share.instructions += in->e; ++r[in->c]; if (r.counts_on(in->a, in->b)) next = code + in->d; DISPATCH();
  Check:  if (!r[in->a] && r[in->b]) return std::unexpected(in->c); DISPATCH();
  Ring:   if (!r.ring(*in)) return std::unexpected(in->e); DISPATCH();
  Floor:  if (!r.floor(*in)) return std::unexpected(in->d); DISPATCH();
  TakeShare: share.stage = in->c; take_share(r[in->a], r[in->b], share); DISPATCH();
  Stage:  share.stage = in->a; DISPATCH();
  Wait:   if (!platform::os::wait_for_parts()) return Ending::GuardFalse; DISPATCH();
  NextStep: if (!next_step(program, registers, ports, scratch, share, *steps)) return Ending::Completed; next = code + in->a; DISPATCH();
  GuardHeld: if (share.shares == 0) return Ending::Completed; DISPATCH();
  Stop:   return Ending::GuardFalse;
  Return: return Ending::Completed;
  // clang-format on
#undef DISPATCH
}

/// At the program's width, whose scope the caller has opened.
Result<Ending, std::uint32_t> at_width(const Program& program, const Ins* code, Word* registers,
                                       Word* ports, Scratch& scratch, RunShare& share,
                                       StepRun* steps) {
  return num::is_single()
             ? dispatch<float>(program, code, registers, ports, scratch, share, steps)
             : dispatch<double>(program, code, registers, ports, scratch, share, steps);
}

}  // namespace

Result<Ending, std::uint32_t> interpret(const Program& program, Word* registers, Word* ports,
                                        Scratch& scratch, RunShare& share) {
  num::Scope width(program.width);
  scratch.release_all();
  share.instructions = program.straight_instructions;
  return at_width(program, program.code.data(), registers, ports, scratch, share, nullptr);
}

Result<Ending, std::uint32_t> interpret_steps(const Program& program, Word* registers, Word* ports,
                                              Scratch& scratch, RunShare& share, StepRun& steps) {
  num::Scope width(program.width);
  start_step(program, scratch, share);
  return at_width(program, program.steps.code.data(), registers, ports, scratch, share, &steps);
}

}  // namespace sorvel::kernel::bytecode
