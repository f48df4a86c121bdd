#include "sorvel-jit/wasm/generate.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/match.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {
namespace {

using namespace lower;
using platform::wasm::Function;
using platform::wasm::Import;
using platform::wasm::Label;
using platform::wasm::Local;
using platform::wasm::Module;
using platform::wasm::Op;
using platform::wasm::Region;
using platform::wasm::Type;

constexpr std::size_t word_bytes = 8;

/// The place of a word of the run's block.
constexpr std::uint64_t at_word(std::size_t word) { return word * word_bytes; }

/// The f32 instruction of an f64 comparison or arithmetic, when the run is single.
constexpr Op at_width(Op f64_op, bool single) {
  if (!single) return f64_op;
  bool compares = f64_op >= Op::F64Eq && f64_op <= Op::F64Ge;
  Op f64_first = compares ? Op::F64Eq : Op::F64Abs;
  Op f32_first = compares ? Op::F32Eq : Op::F32Abs;
  return Op(int(f32_first) + int(f64_op) - int(f64_first));
}

static_assert(at_width(Op::F64Ge, true) == Op::F32Ge);
static_assert(at_width(Op::F64Floor, true) == Op::F32Floor);
static_assert(at_width(Op::F64Div, true) == Op::F32Div);

class Generator {
 public:
  Generator(const Unit& unit, const Layout& layout, PlaceTable place_table)
      : unit_(unit),
        layout_(layout),
        place_table_(place_table),
        single_(unit.realization.run == Width::F32),
        code_({{Type::I64}, Type::I32}),
        registers_(unit.registers.size()),
        regions_(unit.registers.size()) {}

  Result<platform::wasm::Bytes> run() {
    TRY(statements(unit_.body));
    begin_statement();
    if (unit_.answer) store_answer(*unit_.answer);
    if (unit_.present) {
      code_.get(block_);
      emit(*unit_.present);
      code_.access(Op::I32Store, at_word(layout_.answer_present()), answer_region);
    }
    code_.i32(0);
    module_.add(std::string(run_export), std::move(code_));
    return module_.encode();
  }

 private:
  // Regions of memory that never overlap. Each plane has one of its own after these.
  static constexpr Region port_region{1};
  static constexpr Region written_region{2};
  static constexpr Region answer_region{3};
  static constexpr std::size_t first_plane_region = 4;

  Type real() const { return single_ ? Type::F32 : Type::F64; }

  Type type(Ty ty) const {
    switch (ty) {
      case Ty::Real: return real();
      case Ty::Bool: return Type::I32;
      default: return Type::I64;
    }
  }

  /// The bytes of a sample of the plane, as a power of 2.
  unsigned log2_sample(Ty plane) const { return plane == Ty::RealPlane && single_ ? 2 : 3; }

  Op load_op(Ty ty) const {
    switch (ty) {
      case Ty::Real: return single_ ? Op::F32Load : Op::F64Load;
      case Ty::Bool: return Op::I32Load;
      default: return Op::I64Load;
    }
  }

  Op store_op(Ty ty) const {
    switch (ty) {
      case Ty::Real: return single_ ? Op::F32Store : Op::F64Store;
      case Ty::Bool: return Op::I32Store;
      default: return Op::I64Store;
    }
  }

  Region fresh_region() { return Region(first_plane_region + next_region_++); }

  Local reg(Reg reg) {
    std::optional<Local>& local = registers_[reg.index];
    if (!local) local = code_.add_local(type(unit_.reg(reg).ty));
    return *local;
  }

  Import import(std::string_view name) {
    return module_.import(name, import_signature(name, unit_.realization.run));
  }

  // Expressions. One that a statement reads more than once is computed once, into a local.

  void begin_statement() {
    uses_.clear();
    computed_.clear();
    for (auto& [type, locals] : temporaries_) {
      free_temporaries_[type].insert(free_temporaries_[type].end(), locals.begin(), locals.end());
      locals.clear();
    }
  }

  void count_uses(Ex expression) {
    if (uses_[expression]++ > 0) return;
    for (Ex operand : operands(unit_.exprs[expression])) count_uses(operand);
  }

  void count_uses(const Stmt& statement) {
    for (Ex expression : expressions(statement)) count_uses(expression);
  }

  Local temporary(Type type) {
    std::vector<Local>& free = free_temporaries_[type];
    Local local = free.empty() ? code_.add_local(type) : free.back();
    if (!free.empty()) free.pop_back();
    temporaries_[type].push_back(local);
    return local;
  }

  void emit(Ex expression) {
    if (auto found = computed_.find(expression); found != computed_.end()) {
      return code_.get(found->second);
    }
    std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
    if (uses_[expression] > 1) {
      Local local = temporary(type(unit_.ty_of(expression)));
      code_.tee(local);
      computed_.emplace(expression, local);
    }
  }

  /// Computes `expression` into a local, for an instruction that reads it twice.
  Local emit_local(Ex expression) {
    if (auto found = computed_.find(expression); found != computed_.end()) return found->second;
    std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
    Local local = temporary(type(unit_.ty_of(expression)));
    code_.set(local);
    if (uses_[expression] > 1) computed_.emplace(expression, local);
    return local;
  }

  void compute(ex::F constant) {
    if (single_) return code_.f32(static_cast<float>(constant.value));
    code_.f64(constant.value);
  }

  void compute(ex::I constant) { code_.i64(constant.value); }
  void compute(ex::B constant) { code_.i32(constant.value); }
  void compute(ex::R read) { code_.get(reg(read.reg)); }

  void compute(ex::Neg negation) {
    if (unit_.ty_of(negation.operand) == Ty::Real) {
      emit(negation.operand);
      return code_.op(at_width(Op::F64Neg, single_));
    }
    code_.i64(0);
    emit(negation.operand);
    code_.op(Op::I64Sub);
  }

  void compute(ex::Not negation) {
    emit(negation.operand);
    code_.op(Op::I32Eqz);
  }

  void compute(ex::Bin bin) {
    if (bin.op == BOp::IDiv || bin.op == BOp::IRem) return divide(bin);
    emit(bin.left);
    emit(bin.right);
    code_.op(binary_op(bin.op));
  }

  Op binary_op(BOp op) const {
    switch (op) {
      case BOp::Add: return at_width(Op::F64Add, single_);
      case BOp::Sub: return at_width(Op::F64Sub, single_);
      case BOp::Mul: return at_width(Op::F64Mul, single_);
      case BOp::Div: return at_width(Op::F64Div, single_);
      case BOp::Lt: return at_width(Op::F64Lt, single_);
      case BOp::Le: return at_width(Op::F64Le, single_);
      case BOp::Gt: return at_width(Op::F64Gt, single_);
      case BOp::Ge: return at_width(Op::F64Ge, single_);
      case BOp::Eq: return at_width(Op::F64Eq, single_);
      case BOp::Ne: return at_width(Op::F64Ne, single_);
      case BOp::IAdd: return Op::I64Add;
      case BOp::ISub: return Op::I64Sub;
      case BOp::IMul: return Op::I64Mul;
      case BOp::IAnd: return Op::I64And;
      case BOp::IOr: return Op::I64Or;
      case BOp::IXor: return Op::I64Xor;
      case BOp::ILt: return Op::I64LtS;
      case BOp::ILe: return Op::I64LeS;
      case BOp::IGt: return Op::I64GtS;
      case BOp::IGe: return Op::I64GeS;
      case BOp::IEq: return Op::I64Eq;
      case BOp::INe: return Op::I64Ne;
      case BOp::And: return Op::I32And;
      case BOp::Or: return Op::I32Or;
      case BOp::IDiv:
      case BOp::IRem: break;
    }
    base::unreachable("a division is computed with its divisor made safe");
  }

  /// Pushes whether the Int in `local` is 0 or −1, by which `i64.div_s` and `i64.rem_s` trap or
  /// mean something else than the IR.
  void is_special_divisor(Local local) {
    code_.get(local), code_.i64(1), code_.op(Op::I64Add);  // 0 and −1 become 1 and 0.
    code_.i64(1), code_.op(Op::I64LeU);
  }

  /// Pushes the divisor in `local`, made 1 where it is special.
  void safe_divisor(Local local) {
    code_.i64(1), code_.get(local), is_special_divisor(local), code_.op(Op::Select);
  }

  void divide(ex::Bin bin) {
    Local left = emit_local(bin.left);
    Local right = emit_local(bin.right);
    if (bin.op == BOp::IRem) {
      code_.i64(0);
    } else {
      // By 0 the quotient is 0, and by −1 it is the wrapped negation: both are left × right.
      code_.get(left), code_.get(right), code_.op(Op::I64Mul);
    }
    code_.get(left), safe_divisor(right);
    code_.op(bin.op == BOp::IRem ? Op::I64RemS : Op::I64DivS);
    is_special_divisor(right);
    code_.op(Op::Select);
  }

  void compute(const ex::Call& call) {
    switch (call.fun) {
      case Fun::Sqrt: emit(call.first); return code_.op(at_width(Op::F64Sqrt, single_));
      case Fun::Abs: emit(call.first); return code_.op(at_width(Op::F64Abs, single_));
      case Fun::IsNan: {
        Local x = emit_local(call.first);
        code_.get(x), code_.get(x);
        return code_.op(at_width(Op::F64Ne, single_));
      }
      case Fun::Min:
      case Fun::Max: return extremum(call);
      case Fun::ILog2: {
        // 63 − clz(x) for x ≥ 1, and 0 below.
        Local x = emit_local(call.first);
        code_.i64(63), code_.get(x), code_.op(Op::I64Clz), code_.op(Op::I64Sub);
        code_.i64(0);
        code_.get(x), code_.i64(1), code_.op(Op::I64GeS);
        return code_.op(Op::Select);
      }
      default: break;
    }
    emit(call.first);
    if (call.second) emit(*call.second);
    code_.call(import(function_import(call.fun, unit_.realization.run)));
  }

  /// `f64.min` orders the zeros and gives NaN for either NaN, which is not the IR's meaning.
  void extremum(const ex::Call& call) {
    Local a = emit_local(call.first);
    Local b = emit_local(*call.second);
    code_.get(a), code_.get(b);
    code_.get(a), code_.get(a), code_.op(at_width(Op::F64Ne, single_));
    code_.get(a), code_.get(b);
    code_.op(at_width(call.fun == Fun::Min ? Op::F64Lt : Op::F64Gt, single_));
    code_.op(Op::I32Or);
    code_.op(Op::Select);
  }

  void compute(ex::Sel sel) {
    emit(sel.then);
    emit(sel.otherwise);
    emit(sel.condition);
    code_.op(Op::Select);
  }

  void compute(ex::Cvt cvt) {
    emit(cvt.operand);
    switch (cvt.conversion) {
      case Cv::IToF:
        // As the evaluator converts: to the nearest f64, and from there to the width.
        code_.op(Op::F64ConvertI64S);
        if (single_) code_.op(Op::F32DemoteF64);
        return;
      case Cv::FToI: return code_.op(single_ ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
      case Cv::BToF: return code_.op(single_ ? Op::F32ConvertI32U : Op::F64ConvertI32U);
      case Cv::FToB:
        if (single_) {
          code_.f32(0.0f);
        } else {
          code_.f64(0.0);
        }
        return code_.op(at_width(Op::F64Ne, single_));
    }
  }

  void compute(ex::Load load) {
    Ty plane = unit_.ty_of(load.plane);
    address(load.plane, load.index, plane);
    code_.access(plane == Ty::IntPlane ? Op::I64Load : load_op(Ty::Real), 0, region_of(load.plane));
  }

  /// Pushes the address of sample `index` of the plane.
  void address(Ex plane, Ex index, Ty ty) {
    emit(plane);
    emit(index);
    if (unsigned shift = log2_sample(ty)) code_.i64(shift), code_.op(Op::I64Shl);
    code_.op(Op::I64Add);
  }

  void port_word(Slot slot, PortPart part, std::size_t position, Op op) {
    code_.get(block_);
    code_.access(op, at_word(layout_.ports().of(slot, part, position)), port_region);
  }

  void compute(const ex::Port& read) {
    const PortSlot& port = unit_.port(read.slot);
    switch (read.part) {
      case PortPart::Scalar:
        if (port.is_truth()) {
          port_word(read.slot, PortPart::Bool, 0, Op::I32Load);
          return code_.op(single_ ? Op::F32ConvertI32U : Op::F64ConvertI32U);
        }
        [[fallthrough]];
      case PortPart::Comp:
        return port_word(read.slot, read.part, read.position,
                         load_op(carrier(port.leaf(read.position))));
      case PortPart::Bool:
      case PortPart::Present: return port_word(read.slot, read.part, read.position, Op::I32Load);
      case PortPart::At: return sample_of_port(read, port);
      default: return port_word(read.slot, read.part, read.position, Op::I64Load);
    }
  }

  void sample_of_port(const ex::Port& read, const PortSlot& port) {
    port_word(read.slot, PortPart::Plane, read.position, Op::I64Load);
    emit(*read.site);
    Region region = port_plane_region(read.slot, read.position, false);
    if (port.leaf(read.position) == value::Leaf::Bool) {
      code_.op(Op::I64Add);
      code_.access(Op::I32Load8U, 0, region);
      return code_.op(single_ ? Op::F32ConvertI32U : Op::F64ConvertI32U);
    }
    Ty plane = plane_of(carrier(port.leaf(read.position)));
    if (unsigned shift = log2_sample(plane)) code_.i64(shift), code_.op(Op::I64Shl);
    code_.op(Op::I64Add);
    code_.access(plane == Ty::IntPlane ? Op::I64Load : load_op(Ty::Real), 0, region);
  }

  Region port_plane_region(Slot slot, std::size_t leaf, bool written) {
    auto [found, fresh] = port_regions_.try_emplace({slot.index, leaf, written}, Region());
    if (fresh) found->second = fresh_region();
    return found->second;
  }

  /// The region of the samples of a plane expression.
  Region region_of(Ex plane) {
    ExNode node = unit_.exprs[plane];
    if (const auto* read = std::get_if<ex::R>(&node)) return regions_[read->reg.index];
    if (const auto* port = std::get_if<ex::Port>(&node)) {
      return port_plane_region(port->slot, port->position, port->part == PortPart::OutPlane);
    }
    return platform::wasm::any_region;
  }

  // Statements.

  Result<> statements(const Block& block) {
    for (const Stmt& statement : block) {
      begin_statement();
      count_uses(statement);
      TRY(std::visit([&](const auto& form) { return compile(form); }, statement));
    }
    return {};
  }

  /// Fails the run with `code` where the Bool on the stack holds.
  void fail_if(std::uint32_t code) {
    code_.open(Op::If);
    code_.i32(static_cast<std::int32_t>(code));
    code_.op(Op::Return);
    code_.close();
  }

  /// Pushes whether a failure counts: where the guard holds, or always.
  void guard(const std::optional<Ex>& guard) {
    if (guard) {
      emit(*guard);
    } else {
      code_.i32(1);
    }
  }

  Result<> compile(const stmt::Let& let) {
    emit(let.value);
    code_.set(reg(let.reg));
    if (is_plane(unit_.reg(let.reg).ty)) regions_[let.reg.index] = region_of(let.value);
    return {};
  }

  Result<> compile(const stmt::Assign& assign) {
    emit(assign.value);
    code_.set(reg(assign.reg));
    return {};
  }

  Result<> compile(const stmt::Alloc& alloc) {
    emit(alloc.count);
    code_.i32(static_cast<std::int32_t>(log2_sample(unit_.reg(alloc.reg).ty)));
    code_.call(import(scratch_alloc));
    code_.tee(reg(alloc.reg));
    code_.op(Op::I64Eqz);
    fail_if(out_of_memory_code);
    allocated_.insert(alloc.reg);
    regions_[alloc.reg.index] = fresh_region();
    return {};
  }

  Result<> compile(const stmt::Free& free) {
    if (!allocated_.contains(free.reg)) return {};
    code_.get(reg(free.reg));
    code_.call(import(scratch_free));
    return {};
  }

  Result<> table(Reg reg, const Plane& samples) {
    Address address = TRY(place_table_(samples));
    code_.i64(static_cast<std::int64_t>(address));
    code_.set(this->reg(reg));
    regions_[reg.index] = fresh_region();
    return {};
  }

  Result<> compile(const stmt::RealTable& reals) {
    return table(reals.reg, Plane::reals(value::Leaf::Real, unit_.realization.run, reals.values));
  }

  Result<> compile(const stmt::IntTable& ints) { return table(ints.reg, Plane::of(ints.values)); }

  Result<> compile(const stmt::Store& store) {
    Ty plane = unit_.ty_of(store.plane);
    address(store.plane, store.index, plane);
    emit(store.value);
    code_.access(plane == Ty::IntPlane ? Op::I64Store : store_op(Ty::Real), 0,
                 region_of(store.plane));
    return {};
  }

  /// Pushes `count` samples of the plane as bytes.
  void bytes_of(Ex count, Ty plane) {
    emit(count);
    if (unsigned shift = log2_sample(plane)) code_.i64(shift), code_.op(Op::I64Shl);
  }

  Result<> compile(const stmt::Copy& copy) {
    Ty plane = unit_.ty_of(copy.destination);
    emit(copy.destination);
    address(copy.source, copy.offset, plane);
    bytes_of(copy.count, plane);
    code_.memory_copy();
    return {};
  }

  Result<> compile(const stmt::For& loop) {
    Local variable = reg(loop.variable);
    emit(loop.lower);
    code_.set(variable);
    Local upper = code_.add_local(Type::I64);
    emit(loop.upper);
    code_.set(upper);
    Label done = code_.open(Op::Block);
    Label again = code_.open(Op::Loop);
    code_.get(variable), code_.get(upper), code_.op(Op::I64GeS), code_.br_if(done);
    TRY(statements(loop.body));
    code_.get(variable), code_.i64(1), code_.op(Op::I64Add), code_.set(variable);
    code_.br(again);
    code_.close(), code_.close();
    return {};
  }

  /// Pushes whether `op` overflows, of the operands in `x` and `y` and the wrapped answer in `r`.
  void overflows(RingOp op, Local x, Local y, Local r) {
    switch (op) {
      case RingOp::Add:  // The answer's sign differs from both operands'.
        code_.get(x), code_.get(r), code_.op(Op::I64Xor);
        code_.get(y), code_.get(r), code_.op(Op::I64Xor);
        code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
        return;
      case RingOp::Sub:  // The operands' signs differ, and the answer's differs from x's.
        code_.get(x), code_.get(y), code_.op(Op::I64Xor);
        code_.get(x), code_.get(r), code_.op(Op::I64Xor);
        code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
        return;
      case RingOp::Mul: {
        // By −1 only the least Int overflows. By any other x but 0, r / x gives y back unless it
        // overflowed.
        code_.get(y), code_.i64(std::numeric_limits<std::int64_t>::min()), code_.op(Op::I64Eq);
        code_.get(r), safe_divisor(x), code_.op(Op::I64DivS), code_.get(y), code_.op(Op::I64Ne);
        code_.get(x), code_.op(Op::I64Eqz), code_.op(Op::I32Eqz), code_.op(Op::I32And);
        code_.get(x), code_.i64(-1), code_.op(Op::I64Eq);
        code_.op(Op::Select);
        return;
      }
    }
  }

  Result<> compile(const stmt::Ring& ring) {
    Local x = emit_local(ring.left);
    Local y = emit_local(ring.right);
    Local r = temporary(Type::I64);
    code_.get(x), code_.get(y), code_.op(binary_op(plain(ring.op))), code_.set(r);
    overflows(ring.op, x, y, r);
    guard(ring.guard);
    code_.op(Op::I32And);
    fail_if(to_code(ring.code));
    code_.get(r);
    code_.set(reg(ring.reg));
    return {};
  }

  Result<> compile(const stmt::Floor& floor) {
    Local whole = temporary(real());
    Local fits = temporary(Type::I32);
    emit(floor.value);
    code_.op(at_width(Op::F64Floor, single_));
    code_.set(whole);
    auto limit = [&](double bound) {
      if (single_) {
        code_.f32(static_cast<float>(bound));
      } else {
        code_.f64(bound);
      }
    };
    code_.get(whole), limit(-0x1p63), code_.op(at_width(Op::F64Ge, single_));
    code_.get(whole), limit(0x1p63), code_.op(at_width(Op::F64Lt, single_));
    code_.op(Op::I32And), code_.set(fits);
    code_.get(fits), code_.op(Op::I32Eqz);
    guard(floor.guard);
    code_.op(Op::I32And);
    fail_if(to_code(FailCode::FloorRange));
    code_.get(whole), code_.op(single_ ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
    code_.i64(0), code_.get(fits), code_.op(Op::Select);
    code_.set(reg(floor.reg));
    return {};
  }

  Result<> compile(const stmt::Loop& loop) {
    Label done = code_.open(Op::Block);
    Label again = code_.open(Op::Loop);
    breaks_.push_back(done);
    TRY(statements(loop.body));
    breaks_.pop_back();
    code_.br(again);
    code_.close(), code_.close();
    return {};
  }

  Result<> compile(const stmt::Break&) {
    code_.br(breaks_.back());
    return {};
  }

  Result<> compile(const stmt::If& branch) {
    emit(branch.condition);
    code_.open(Op::If);
    TRY(statements(branch.then));
    if (!branch.otherwise.empty()) {
      code_.op(Op::Else);
      TRY(statements(branch.otherwise));
    }
    code_.close();
    return {};
  }

  Result<> compile(const stmt::Check& check) {
    emit(check.condition);
    code_.op(Op::I32Eqz);
    guard(check.guard);
    code_.op(Op::I32And);
    fail_if(to_code(check.code));
    return {};
  }

  Result<> compile(const stmt::Color& color) {
    code_.get(block_), code_.i64(static_cast<std::int64_t>(at_word(layout_.color())));
    code_.op(Op::I64Add);
    for (Ex operand : expressions(color)) {
      emit(operand);
      if (single_) code_.op(Op::F64PromoteF32);
    }
    bool mixes = std::holds_alternative<stmt::Color::Mix>(color.op);
    code_.call(import(mixes ? color_mix : color_oklch));
    for (std::size_t k = 0; k < color.channels.size(); ++k) {
      code_.get(block_);
      code_.access(Op::F64Load, at_word(layout_.color() + k), answer_region);
      if (single_) code_.op(Op::F32DemoteF64);
      code_.set(reg(color.channels[k]));
    }
    return {};
  }

  Result<> compile(const stmt::PortSet& set) {
    const PortSlot& port = unit_.port(set.slot);
    bool is_tag = set.part == PortPart::OutPresent;
    code_.get(block_);
    emit(set.value);
    Ty ty = unit_.ty_of(set.value);
    if (set.part == PortPart::Scalar && port.is_truth()) {
      if (single_) {
        code_.f32(0.0f);
      } else {
        code_.f64(0.0);
      }
      code_.op(at_width(Op::F64Ne, single_));
      ty = Ty::Bool;
    }
    std::size_t word = is_tag ? layout_.ports().of(set.slot, set.part)
                              : layout_.ports().written(set.slot, set.component);
    code_.access(store_op(ty), at_word(word), written_region);
    return {};
  }

  Result<> compile(const stmt::OutStore& store) {
    value::Leaf leaf = unit_.port(store.slot).leaf(store.component);
    Region region = port_plane_region(store.slot, store.component, true);
    port_word(store.slot, PortPart::OutPlane, store.component, Op::I64Load);
    emit(store.index);
    if (leaf == value::Leaf::Bool) {
      code_.op(Op::I64Add);
      emit(store.value);
      if (single_) {
        code_.f32(0.0f);
      } else {
        code_.f64(0.0);
      }
      code_.op(at_width(Op::F64Ne, single_));
      code_.access(Op::I32Store8, 0, region);
      return {};
    }
    Ty plane = plane_of(carrier(leaf));
    if (unsigned shift = log2_sample(plane)) code_.i64(shift), code_.op(Op::I64Shl);
    code_.op(Op::I64Add);
    emit(store.value);
    code_.access(plane == Ty::IntPlane ? Op::I64Store : store_op(Ty::Real), 0, region);
    return {};
  }

  Result<> compile(const stmt::OutCopy& copy) {
    port_word(copy.slot, PortPart::OutPlane, copy.component, Op::I64Load);
    emit(copy.source);
    bytes_of(copy.count, unit_.ty_of(copy.source));
    code_.memory_copy();
    return {};
  }

  Result<> compile(const stmt::Return&) {
    code_.i32(guard_false);
    code_.op(Op::Return);
    return {};
  }

  Result<> compile(const auto&) { base::unreachable("a module is written from the serial form"); }

  void store_answer(const Val& answer) {
    std::size_t leaf = 0;
    auto store_leaf = [&](Ex value) {
      code_.get(block_);
      emit(value);
      code_.access(store_op(unit_.ty_of(value)), at_word(layout_.answer_leaf(leaf++)),
                   answer_region);
    };
    auto store_word = [&](Ex value, std::size_t word) {
      code_.get(block_);
      emit(value);
      code_.access(Op::I64Store, at_word(word), answer_region);
    };
    base::match(
        answer,
        [&](const val::Comps& comps) {
          for (Ex component : comps.components) store_leaf(component);
        },
        [&](const val::Field& field) {
          for (Ex plane : field.planes) store_leaf(plane);
          for (std::size_t axis = 0; axis < field.box.size(); ++axis) {
            store_word(field.box[axis].start, layout_.answer_start(axis));
            store_word(field.box[axis].extent, layout_.answer_extent(axis));
          }
        },
        [&](const auto& single) { store_leaf(single.value); });
  }

  struct PlaneKey {
    std::uint32_t slot;
    std::size_t leaf;
    bool written;
    friend bool operator==(const PlaneKey&, const PlaneKey&) = default;
  };
  struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& key) const noexcept {
      return base::hash_combine(base::hash_combine(key.slot, key.leaf), key.written);
    }
  };

  const Unit& unit_;
  const Layout& layout_;
  PlaceTable place_table_;
  bool single_;
  Module module_;
  Function code_;
  Local block_{0};
  std::vector<std::optional<Local>> registers_;
  std::vector<Region> regions_;  ///< Of each plane register.
  std::unordered_map<PlaneKey, Region, PlaneKeyHash> port_regions_;
  std::size_t next_region_ = 0;
  std::unordered_set<Reg> allocated_;
  std::vector<Label> breaks_;  ///< The blocks that a `Break` leaves, innermost last.

  std::unordered_map<Ex, std::uint32_t> uses_;  ///< In the statement being written.
  std::unordered_map<Ex, Local> computed_;
  std::unordered_map<Type, std::vector<Local>> temporaries_;  ///< In use by the statement.
  std::unordered_map<Type, std::vector<Local>> free_temporaries_;
};

}  // namespace

Layout::Layout(const Unit& unit) : ports_(unit.ports) {
  if (!unit.answer) return;
  auto add = [&](Ex leaf) { answer_leaves_.push_back(unit.ty_of(leaf)); };
  base::match(
      *unit.answer,
      [&](const val::Comps& comps) {
        for (Ex component : comps.components) add(component);
      },
      [&](const val::Field& field) {
        for (Ex plane : field.planes) add(plane);
        answer_axes_ = field.box.size();
      },
      [&](const auto& single) { add(single.value); });
}

Result<platform::wasm::Bytes> generate(const Unit& unit, const Layout& layout,
                                       PlaceTable place_table) {
  return Generator(unit, layout, place_table).run();
}

}  // namespace sorvel_jit::wasm
