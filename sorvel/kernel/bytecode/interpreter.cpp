#include "sorvel/kernel/bytecode/interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

/// The word that holds a Real.
Word word_of(double x) { return std::bit_cast<Word>(x); }

/// The register file of a run whose Real planes hold `Real`s.
template <class Real>
struct Registers {
  Word* words;

  Word& operator[](Register reg) const { return words[reg]; }
  std::int64_t integer(Register reg) const { return static_cast<std::int64_t>(words[reg]); }
  double real(Register reg) const { return std::bit_cast<double>(words[reg]); }
  float single(Register reg) const { return static_cast<float>(real(reg)); }
  Real carried(Register reg) const { return static_cast<Real>(real(reg)); }
};

template <class Real>
[[gnu::noinline]] void run_color(Registers<Real> r, const ColorOperation& operation) {
  auto x = [&](std::size_t i) { return r.real(operation.operands[i]); };
  auto [red, green, blue] = cmap::from_oklch(x(0), x(1), x(2));
  cmap::Rgba color{red, green, blue, 1.0};
  for (std::size_t k = 0; k < color.size(); ++k) r[operation.channels[k]] = word_of(color[k]);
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

using Outcome = Result<Ending, std::uint32_t>;

// What a handler answers of where the run goes after its instruction, unless it answers a `Word`:
// that is written to register a, and the instruction that follows runs. These are plain values, so
// that once a handler is inlined, what it answers is only a choice of where to jump.

struct Onward {};  ///< The instruction that follows runs.
constexpr Onward onward;

/// The instruction at `to` runs: where a jump goes, or where it does not, the one that follows.
struct Jump {
  const Ins* to;
};

/// The run ends, with the outcome that the handler has recorded.
struct Halt {};

/// A `Halt`, or where the run goes on.
template <class Then>
struct OrHalt {
  OrHalt(Then then) : then(then) {}
  OrHalt(Halt) : halts(true) {}

  Then then{};
  bool halts = false;
};

/// The handler of each instruction, named for it, over what a run works on. Each is forced inline
/// into the dispatch, whose threaded jumps need it there.
template <class Real>
struct Handlers {
  Registers<Real> r;
  const Program& program;
  const Ins* code;
  Word* ports;
  Scratch& scratch;
  RunShare& share;
  StepRun* steps;

  // Arithmetic, comparisons and conversions, register to register.
  [[gnu::always_inline]] Word Mov(const Ins& in) { return r[in.b]; }
  [[gnu::always_inline]] Word FNeg(const Ins& in) { return word_of(-r.real(in.b)); }
  [[gnu::always_inline]] Word Not(const Ins& in) { return !r[in.b]; }
  [[gnu::always_inline]] Word FAdd(const Ins& in) { return word_of(r.real(in.b) + r.real(in.c)); }
  [[gnu::always_inline]] Word FSub(const Ins& in) { return word_of(r.real(in.b) - r.real(in.c)); }
  [[gnu::always_inline]] Word FMul(const Ins& in) { return word_of(r.real(in.b) * r.real(in.c)); }
  [[gnu::always_inline]] Word FDiv(const Ins& in) { return word_of(r.real(in.b) / r.real(in.c)); }
  [[gnu::always_inline]] Word SAdd(const Ins& in) {
    return word_of(r.single(in.b) + r.single(in.c));
  }
  [[gnu::always_inline]] Word SSub(const Ins& in) {
    return word_of(r.single(in.b) - r.single(in.c));
  }
  [[gnu::always_inline]] Word SMul(const Ins& in) {
    return word_of(r.single(in.b) * r.single(in.c));
  }
  [[gnu::always_inline]] Word SDiv(const Ins& in) {
    return word_of(r.single(in.b) / r.single(in.c));
  }
  [[gnu::always_inline]] Word FLt(const Ins& in) { return r.real(in.b) < r.real(in.c); }
  [[gnu::always_inline]] Word FLe(const Ins& in) { return r.real(in.b) <= r.real(in.c); }
  [[gnu::always_inline]] Word FGt(const Ins& in) { return r.real(in.b) > r.real(in.c); }
  [[gnu::always_inline]] Word FGe(const Ins& in) { return r.real(in.b) >= r.real(in.c); }
  [[gnu::always_inline]] Word FEq(const Ins& in) { return r.real(in.b) == r.real(in.c); }
  [[gnu::always_inline]] Word FNe(const Ins& in) { return r.real(in.b) != r.real(in.c); }
  [[gnu::always_inline]] Word IAdd(const Ins& in) { return r[in.b] + r[in.c]; }
  [[gnu::always_inline]] Word ISub(const Ins& in) { return r[in.b] - r[in.c]; }
  [[gnu::always_inline]] Word IMul(const Ins& in) { return r[in.b] * r[in.c]; }
  [[gnu::always_inline]] Word IDiv(const Ins& in) {
    return quotient(r.integer(in.b), r.integer(in.c));
  }
  [[gnu::always_inline]] Word IRem(const Ins& in) {
    return remainder(r.integer(in.b), r.integer(in.c));
  }
  [[gnu::always_inline]] Word IAnd(const Ins& in) { return r[in.b] & r[in.c]; }
  [[gnu::always_inline]] Word IOr(const Ins& in) { return r[in.b] | r[in.c]; }
  [[gnu::always_inline]] Word IXor(const Ins& in) { return r[in.b] ^ r[in.c]; }
  [[gnu::always_inline]] Word IShr(const Ins& in) {
    return static_cast<Word>(r.integer(in.b) >> r.integer(in.c));
  }
  [[gnu::always_inline]] Word ILt(const Ins& in) { return r.integer(in.b) < r.integer(in.c); }
  [[gnu::always_inline]] Word ILe(const Ins& in) { return r.integer(in.b) <= r.integer(in.c); }
  [[gnu::always_inline]] Word IGt(const Ins& in) { return r.integer(in.b) > r.integer(in.c); }
  [[gnu::always_inline]] Word IGe(const Ins& in) { return r.integer(in.b) >= r.integer(in.c); }
  [[gnu::always_inline]] Word IEq(const Ins& in) { return r[in.b] == r[in.c]; }
  [[gnu::always_inline]] Word INe(const Ins& in) { return r[in.b] != r[in.c]; }
  // A truth is 0 or 1, so the logical operators are the bitwise ones.
  [[gnu::always_inline]] Word And(const Ins& in) { return IAnd(in); }
  [[gnu::always_inline]] Word Or(const Ins& in) { return IOr(in); }
  [[gnu::always_inline]] Word Un(const Ins& in) {
    return word_of(compute(Fun{in.mode}, r.carried(in.b)));
  }
  [[gnu::always_inline]] Word Bi(const Ins& in) {
    return word_of(compute(Fun{in.mode}, r.carried(in.b), r.carried(in.c)));
  }
  [[gnu::always_inline]] Word Min(const Ins& in) {
    return word_of(minimum(r.real(in.b), r.real(in.c)));
  }
  [[gnu::always_inline]] Word Max(const Ins& in) {
    return word_of(maximum(r.real(in.b), r.real(in.c)));
  }
  [[gnu::always_inline]] Word IsNan(const Ins& in) { return std::isnan(r.real(in.b)); }
  [[gnu::always_inline]] Word ILog2(const Ins& in) { return ilog2(r.integer(in.b)); }
  [[gnu::always_inline]] Word Sel(const Ins& in) { return r[r[in.b] ? in.c : in.d]; }
  [[gnu::always_inline]] Word Clamp(const Ins& in) {
    std::int64_t below = std::min(r.integer(in.b), r.integer(in.d));
    return std::max(below, r.integer(in.c));
  }
  [[gnu::always_inline]] Word IToF(const Ins& in) {
    return word_of(value::convert<Real>(r.integer(in.b)));
  }
  [[gnu::always_inline]] Word FToI(const Ins& in) {
    return base::saturating_cast<std::int64_t>(r.real(in.b));
  }
  [[gnu::always_inline]] Word BToF(const Ins& in) { return word_of(r[in.b] ? 1.0 : 0.0); }
  [[gnu::always_inline]] Word FToB(const Ins& in) { return r.real(in.b) != 0; }

  // Planes: loads and stores, copies, tables and scratch.
  [[gnu::always_inline]] Word Load(const Ins& in) { return load(in, r[in.b], r[in.c]); }
  [[gnu::always_inline]] Word Address(const Ins& in) {
    return r[in.b] + r[in.c] * sample_bytes(in);
  }
  [[gnu::always_inline]] Word LoadAt(const Ins& in) { return load(in, r[in.b], r[in.c] + r[in.d]); }
  [[gnu::always_inline]] Onward Store(const Ins& in) {
    store(in, r[in.a], r[in.b], in.c);
    return onward;
  }
  [[gnu::always_inline]] Onward StoreAt(const Ins& in) {
    store(in, r[in.a], r[in.b] + r[in.c], in.d);
    return onward;
  }
  /// At the program's width, whichever the instruction.
  [[gnu::always_inline]] Onward Zip(const Ins& in) {
    auto plane = [&](Register reg) { return std::bit_cast<Real*>(r[reg]); };
    Word site = r[in.e];
    plane(in.a)[r[in.b]] = apply(static_cast<Ar>(in.mode), plane(in.c)[site], plane(in.d)[site]);
    return onward;
  }
  [[gnu::always_inline]] Onward SZip(const Ins& in) { return Zip(in); }
  [[gnu::always_inline]] Word AddAt(const Ins& in) {
    return word_of(r.carried(in.b) + sample_at(in));
  }
  [[gnu::always_inline]] Word SubAt(const Ins& in) {
    return word_of(r.carried(in.b) - sample_at(in));
  }
  [[gnu::always_inline]] Word MulAt(const Ins& in) {
    return word_of(r.carried(in.b) * sample_at(in));
  }
  [[gnu::always_inline]] Word AddLoad(const Ins& in) {
    return word_of(r.carried(in.b) + sample_of(in));
  }
  [[gnu::always_inline]] Word SubLoad(const Ins& in) {
    return word_of(r.carried(in.b) - sample_of(in));
  }
  [[gnu::always_inline]] Word MulLoad(const Ins& in) {
    return word_of(r.carried(in.b) * sample_of(in));
  }
  [[gnu::always_inline]] Word AddMul(const Ins& in) {
    Real product = r.carried(in.c) * r.carried(in.d);
    return word_of(r.carried(in.b) + product);
  }
  [[gnu::always_inline]] Word SubMul(const Ins& in) {
    Real product = r.carried(in.c) * r.carried(in.d);
    return word_of(r.carried(in.b) - product);
  }
  [[gnu::always_inline]] Onward Copy(const Ins& in) {
    copy(in, r[in.a], r[in.b], r[in.c], r.integer(in.d));
    return onward;
  }
  [[gnu::always_inline]] Word Table(const Ins& in) {
    return std::bit_cast<Word>(program.tables[in.b].data());
  }
  [[gnu::always_inline]] Onward Free(const Ins& in) {
    scratch.release(std::bit_cast<void*>(r[in.a]));
    return onward;
  }
  [[gnu::always_inline]] OrHalt<Onward> Alloc(const Ins& in) {
    r[in.a] = std::bit_cast<Word>(scratch.allocate(plane_kind(Storage{in.mode}), r.integer(in.b)));
    return fail_if(r[in.a] == 0, lower::out_of_memory_code);
  }
  [[gnu::always_inline]] OrHalt<Onward> SharedAlloc(const Ins& in) {
    r[in.a] = std::bit_cast<Word>(
        share.planes->allocate(share.next_plane++, plane_kind(Storage{in.mode}), r.integer(in.b)));
    return fail_if(r[in.a] == 0, lower::out_of_memory_code);
  }

  // Ports, and the colour helpers.
  [[gnu::always_inline]] Word Port(const Ins& in) {
    Word word = ports[in.b];
    if (static_cast<Part>(in.mode) != Part::At) return word;
    return word_of(std::bit_cast<std::uint8_t*>(word)[r[in.c]] ? 1.0 : 0.0);
  }
  [[gnu::always_inline]] Onward PortSet(const Ins& in) {
    ports[in.a] = r[in.b];
    return onward;
  }
  [[gnu::always_inline]] Onward PortStore(const Ins& in) {
    Word plane = ports[in.a];
    if (static_cast<Storage>(in.mode) == Storage::Byte) {
      std::bit_cast<std::uint8_t*>(plane)[r[in.b]] = r.real(in.c) != 0;
    } else {
      store(in, plane, r[in.b], in.c);
    }
    return onward;
  }
  [[gnu::always_inline]] Onward PortCopy(const Ins& in) {
    copy(in, ports[in.a], r[in.b], 0, r.integer(in.c));
    return onward;
  }
  [[gnu::always_inline]] Onward Helper(const Ins& in) {
    run_color(r, program.color_operations[in.a]);
    return onward;
  }

  // Control: jumps, loops, checks that end the run, shares and their waits.
  [[gnu::always_inline]] Jump Jmp(const Ins& in) {
    share.instructions += in.e;
    return {at(in.a)};
  }
  [[gnu::always_inline]] Jump Jz(const Ins& in) { return {r[in.a] ? following(in) : at(in.b)}; }
  [[gnu::always_inline]] Jump JgeI(const Ins& in) {
    return {r.integer(in.a) >= r.integer(in.b) ? at(in.c) : following(in)};
  }
  [[gnu::always_inline]] Jump Next(const Ins& in) {
    share.instructions += in.e;
    return {counts_on(in.a, in.b) ? at(in.c) : following(in)};
  }
  [[gnu::always_inline]] Jump Next2(const Ins& in) {
    share.instructions += in.e;
    ++r[in.c];
    return {counts_on(in.a, in.b) ? at(in.d) : following(in)};
  }
  [[gnu::always_inline]] OrHalt<Onward> Check(const Ins& in) {
    return fail_if(!r[in.a] && r[in.b], in.c);
  }
  [[gnu::always_inline]] OrHalt<Onward> Ring(const Ins& in) {
    std::int64_t x = r.integer(in.b);
    std::int64_t y = r.integer(in.c);
    std::int64_t wrapped;
    auto operation = static_cast<Ar>(in.mode);
    bool overflows = operation == Ar::Add   ? __builtin_add_overflow(x, y, &wrapped)
                     : operation == Ar::Sub ? __builtin_sub_overflow(x, y, &wrapped)
                                            : __builtin_mul_overflow(x, y, &wrapped);
    r[in.a] = wrapped;
    return fail_if(overflows && r[in.d], in.e);
  }
  [[gnu::always_inline]] OrHalt<Onward> Floor(const Ins& in) {
    double whole = std::floor(r.real(in.b));
    bool fits = whole >= -0x1p63 && whole < 0x1p63;
    r[in.a] = fits ? static_cast<std::int64_t>(whole) : 0;
    return fail_if(!fits && r[in.c], in.d);
  }
  [[gnu::always_inline]] Onward TakeShare(const Ins& in) {
    share.stage = in.c;
    take_share(r[in.a], r[in.b], share);
    return onward;
  }
  [[gnu::always_inline]] Onward Stage(const Ins& in) {
    share.stage = in.a;
    return onward;
  }
  [[gnu::always_inline]] OrHalt<Onward> Wait(const Ins&) {
    if (!platform::os::wait_for_parts()) return halt(Ending::GuardFalse);
    return onward;
  }
  [[gnu::always_inline]] OrHalt<Jump> NextStep(const Ins& in) {
    if (!next_step(program, r.words, ports, scratch, share, *steps)) return halt(Ending::Completed);
    return Jump{at(in.a)};
  }
  [[gnu::always_inline]] OrHalt<Onward> GuardHeld(const Ins&) {
    if (share.shares == 0) return halt(Ending::Completed);
    return onward;
  }
  [[gnu::always_inline]] Halt Stop(const Ins&) { return halt(Ending::GuardFalse); }
  [[gnu::always_inline]] Halt Return(const Ins&) { return halt(Ending::Completed); }

  /// Goes on after the instruction that `in` points to as its handler answered, leaving `in` at the
  /// instruction that runs next, and answers whether the run goes on.
  [[gnu::always_inline]] bool go_on(const Ins*& in, Word value) {
    r[in->a] = value;
    ++in;
    return true;
  }
  [[gnu::always_inline]] bool go_on(const Ins*& in, Onward) {
    ++in;
    return true;
  }
  [[gnu::always_inline]] bool go_on(const Ins*& in, Jump jump) {
    in = jump.to;
    return true;
  }
  [[gnu::always_inline]] bool go_on(const Ins*&, Halt) { return false; }
  template <class Then>
  [[gnu::always_inline]] bool go_on(const Ins*& in, OrHalt<Then> answer) {
    return !answer.halts && go_on(in, answer.then);
  }

  /// How the run ended, once a handler has answered `Halt`.
  Outcome outcome = Ending::Completed;

 private:
  Halt halt(Outcome ending) {
    outcome = ending;
    return {};
  }

  OrHalt<Onward> fail_if(bool fails, std::uint32_t failure) {
    if (fails) return halt(std::unexpected(failure));
    return onward;
  }

  const Ins* at(std::uint32_t position) const { return code + position; }
  static const Ins* following(const Ins& in) { return &in + 1; }

  /// Raises the loop's counter, and answers whether it is still below its end.
  bool counts_on(Register counter, Register end) const {
    ++r[counter];
    return r.integer(counter) < r.integer(end);
  }

  /// At f64 every sample of a scratch plane is a word as it stands, so nothing is tested.
  static bool holds_floats(const Ins& in) {
    return std::is_same_v<Real, float> && static_cast<Storage>(in.mode) == Storage::Float;
  }

  /// The bytes of a sample of the instruction's plane.
  static Word sample_bytes(const Ins& in) {
    return holds_floats(in) ? sizeof(float) : sizeof(Word);
  }

  /// The Real c[d + e] of an instruction that takes a sample as it loads it.
  Real sample_at(const Ins& in) const {
    return static_cast<Real>(std::bit_cast<double>(load(in, r[in.c], r[in.d] + r[in.e])));
  }

  /// The Real c[d] of such an instruction.
  Real sample_of(const Ins& in) const {
    return static_cast<Real>(std::bit_cast<double>(load(in, r[in.c], r[in.d])));
  }

  static Word load(const Ins& in, Word plane, Word index) {
    if (holds_floats(in)) return word_of(std::bit_cast<float*>(plane)[index]);
    Word sample;
    std::memcpy(&sample, std::bit_cast<Word*>(plane) + index, sizeof sample);
    return sample;
  }

  void store(const Ins& in, Word plane, Word index, Register sample) const {
    if (holds_floats(in)) {
      std::bit_cast<float*>(plane)[index] = r.single(sample);
    } else {
      std::memcpy(std::bit_cast<Word*>(plane) + index, &r[sample], sizeof(Word));
    }
  }

  static void copy(const Ins& in, Word destination, Word source, Word offset, std::int64_t count) {
    if (count <= 0) return;
    Word bytes = sample_bytes(in);
    std::memmove(std::bit_cast<void*>(destination), std::bit_cast<char*>(source) + offset * bytes,
                 count * bytes);
  }
};

/// Runs `code` from its first instruction: the program's code of one step, or with `steps` the code
/// of many.
template <class Real>
Outcome dispatch(const Program& program, const Ins* const code, Word* registers, Word* const ports,
                 Scratch& scratch, RunShare& share, StepRun* steps) {
  Handlers<Real> run{{registers}, program, code, ports, scratch, share, steps};
  // Each instruction jumps straight to the next one's handler, which the processor predicts far
  // better than one shared jump. A computed jump reaches only labels of its own function, so each
  // instruction's label is here, written by its row of `ops.def`: it runs the handler, and goes on
  // as that answers.
  static constexpr void* labels[] = {
#define SORVEL_OP(name, roles) &&name,
#include "sorvel/kernel/bytecode/ops.def"
#undef SORVEL_OP
  };
  const Ins* in = code;
#define DISPATCH() goto* labels[static_cast<std::size_t>(in->op)]
  DISPATCH();
#define SORVEL_OP(name, roles)                           \
  name:                                                  \
  if (!run.go_on(in, run.name(*in))) return run.outcome; \
  DISPATCH();
#include "sorvel/kernel/bytecode/ops.def"
#undef SORVEL_OP
#undef DISPATCH
}

/// At the program's width, whose scope the caller has opened.
Outcome at_width(const Program& program, const Ins* code, Word* registers, Word* ports,
                 Scratch& scratch, RunShare& share, StepRun* steps) {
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
