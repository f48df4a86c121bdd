#include "platform/wasm/module/translate.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

namespace platform::wasm {
namespace {

using llvm::BasicBlock;
using llvm::CmpInst;
using llvm::Instruction;
using llvm::Value;
namespace intrinsic = llvm::Intrinsic;

// The two integer types, and the two float types, number their instructions in the same order.
// Each table below serves a run of opcodes of either width.
constexpr CmpInst::Predicate integer_comparisons[] = {
    CmpInst::ICMP_EQ,  CmpInst::ICMP_NE,  CmpInst::ICMP_SLT, CmpInst::ICMP_ULT, CmpInst::ICMP_SGT,
    CmpInst::ICMP_UGT, CmpInst::ICMP_SLE, CmpInst::ICMP_ULE, CmpInst::ICMP_SGE, CmpInst::ICMP_UGE};
constexpr CmpInst::Predicate float_comparisons[] = {CmpInst::FCMP_OEQ, CmpInst::FCMP_UNE,
                                                    CmpInst::FCMP_OLT, CmpInst::FCMP_OGT,
                                                    CmpInst::FCMP_OLE, CmpInst::FCMP_OGE};
constexpr intrinsic::ID bit_counts[] = {intrinsic::ctlz, intrinsic::cttz, intrinsic::ctpop};
constexpr Instruction::BinaryOps integer_arithmetic[] = {
    Instruction::Add,  Instruction::Sub,  Instruction::Mul, Instruction::SDiv, Instruction::UDiv,
    Instruction::SRem, Instruction::URem, Instruction::And, Instruction::Or,   Instruction::Xor,
    Instruction::Shl,  Instruction::AShr, Instruction::LShr};
constexpr intrinsic::ID float_functions[] = {intrinsic::ceil, intrinsic::floor, intrinsic::trunc,
                                             intrinsic::roundeven, intrinsic::sqrt};
constexpr Instruction::BinaryOps float_arithmetic[] = {Instruction::FAdd, Instruction::FSub,
                                                       Instruction::FMul, Instruction::FDiv};

/// The entry of `table` for `op`, when it lies in the run from `narrow` or in that from `wide`.
template <class Entry, std::size_t Length>
std::optional<Entry> in_runs(Op op, Op narrow, Op wide, const Entry (&table)[Length]) {
  for (Op first : {narrow, wide}) {
    std::size_t position = static_cast<std::size_t>(op) - static_cast<std::size_t>(first);
    if (position < Length) return table[position];
  }
  return std::nullopt;
}

struct Conversion {
  Op op;
  Instruction::CastOps cast;
  Type to;
};

constexpr Conversion conversions[] = {
    {Op::I32WrapI64, Instruction::Trunc, Type::I32},
    {Op::I64ExtendI32S, Instruction::SExt, Type::I64},
    {Op::I64ExtendI32U, Instruction::ZExt, Type::I64},
    {Op::I64TruncF32S, Instruction::FPToSI, Type::I64},
    {Op::I64TruncF64S, Instruction::FPToSI, Type::I64},
    {Op::F32ConvertI32U, Instruction::UIToFP, Type::F32},
    {Op::F32ConvertI64S, Instruction::SIToFP, Type::F32},
    {Op::F32DemoteF64, Instruction::FPTrunc, Type::F32},
    {Op::F64ConvertI32U, Instruction::UIToFP, Type::F64},
    {Op::F64ConvertI64S, Instruction::SIToFP, Type::F64},
    {Op::F64PromoteF32, Instruction::FPExt, Type::F64},
    {Op::I32ReinterpretF32, Instruction::BitCast, Type::I32},
    {Op::I64ReinterpretF64, Instruction::BitCast, Type::I64},
    {Op::F32ReinterpretI32, Instruction::BitCast, Type::F32},
    {Op::F64ReinterpretI64, Instruction::BitCast, Type::F64},
};

llvm::Type* llvm_type(llvm::LLVMContext& context, Type type) {
  switch (type) {
    case Type::I32: return llvm::Type::getInt32Ty(context);
    case Type::I64: return llvm::Type::getInt64Ty(context);
    case Type::F32: return llvm::Type::getFloatTy(context);
    case Type::F64: return llvm::Type::getDoubleTy(context);
  }
  base::unreachable("a WebAssembly module names an unknown type");
}

llvm::FunctionType* llvm_signature(llvm::LLVMContext& context, const Signature& signature,
                                   std::vector<llvm::Type*> params) {
  for (Type param : signature.params) params.push_back(llvm_type(context, param));
  llvm::Type* result =
      signature.result ? llvm_type(context, *signature.result) : llvm::Type::getVoidTy(context);
  return llvm::FunctionType::get(result, params, false);
}

struct BoundImport {
  llvm::FunctionType* type;
  HostFunction host;
};

/// Runs one function's stack machine at compile time. Locals become stack slots, which the
/// optimiser turns into registers; blocks carry no results, so no join needs a value of its own.
///
/// A declared local starts at zero, but only one that the code may read before it sets it is
/// stored zero as the function begins. A store there of every local would make each one of a long
/// function's many locals live from its start, and promoting them to registers then scans the
/// long blocks once for each local.
class FunctionTranslator {
 public:
  FunctionTranslator(llvm::Function& function, Reader code, Reader& regions,
                     std::span<const BoundImport> imports)
      : function_(function),
        context_(function.getContext()),
        builder_(new_block()),
        code_(code),
        regions_(regions),
        imports_(imports) {}

  Result<> run() {
    declare_locals();
    BasicBlock* entry = builder_.GetInsertBlock();
    BasicBlock* body = new_block();
    jump(body, body);
    while (true) {
      Op op = code_.opcode();
      if (code_.overran()) return base::fail("a WebAssembly function has no end");
      if (op == Op::End && frames_.empty()) break;
      if (!instruction(op)) {
        return base::fail("the WebAssembly runtime does not run the opcode {:#x}",
                          static_cast<unsigned>(op));
      }
    }
    leave_function();
    builder_.CreateUnreachable();
    store_zeros(*entry);
    return {};
  }

 private:
  /// An open block, loop or `if`.
  struct Frame {
    BasicBlock* target;               ///< Where a branch to it goes.
    BasicBlock* after;                ///< What follows its end.
    BasicBlock* otherwise = nullptr;  ///< The `else` of an `if`, until that is reached.
    /// The locals first set inside it since it or its `else` began, which may be unset after it.
    std::vector<std::size_t> first_set;
  };

  BasicBlock* new_block() { return BasicBlock::Create(context_, "", &function_); }
  llvm::Type* type(Type type) { return llvm_type(context_, type); }

  bool push(Value* value) {
    stack_.push_back(value);
    return true;
  }

  bool push_truth(Value* truth) { return push(builder_.CreateZExt(truth, type(Type::I32))); }

  Value* pop() {
    if (stack_.empty()) base::unreachable("a WebAssembly function reads an empty stack");
    return stack_.pop_back_val();
  }

  Value* pop_truth() { return builder_.CreateIsNotNull(pop()); }

  /// The two operands, in the order in which they were pushed.
  std::pair<Value*, Value*> pop_two() {
    Value* right = pop();
    return {pop(), right};
  }

  void add_local(llvm::Type* type, bool set) {
    locals_.push_back(builder_.CreateAlloca(type));
    set_.push_back(set);
    read_unset_.push_back(false);
  }

  void declare_locals() {
    for (llvm::Argument& param : llvm::drop_begin(function_.args())) {
      add_local(param.getType(), true);
      builder_.CreateStore(&param, locals_.back());
    }
    for (std::size_t groups = code_.count(); groups > 0; --groups) {
      std::uint64_t count = code_.unsigned_number();
      llvm::Type* local = type(static_cast<Type>(code_.byte()));
      while (count-- > 0) add_local(local, false);
    }
  }

  void store_zeros(BasicBlock& entry) {
    builder_.SetInsertPoint(entry.getTerminator());
    for (std::size_t index = 0; index < locals_.size(); ++index) {
      if (!read_unset_[index]) continue;
      builder_.CreateStore(llvm::Constant::getNullValue(locals_[index]->getAllocatedType()),
                           locals_[index]);
    }
  }

  /// What was first set inside the innermost open block, loop or arm may not be set after it.
  void forget_first_set() {
    for (std::size_t index : frames_.back().first_set) set_[index] = false;
    frames_.back().first_set.clear();
  }

  void jump(BasicBlock* target, BasicBlock* resume) {
    builder_.CreateBr(target);
    builder_.SetInsertPoint(resume);
  }

  void branch_if(BasicBlock* taken, BasicBlock* not_taken, BasicBlock* resume) {
    builder_.CreateCondBr(pop_truth(), taken, not_taken);
    builder_.SetInsertPoint(resume);
  }

  BasicBlock* branch_target() {
    return frames_.at(frames_.size() - 1 - code_.unsigned_number()).target;
  }

  void open(Op op) {
    code_.byte();
    BasicBlock* after = new_block();
    if (op == Op::Block) return frames_.push_back({after, after});
    BasicBlock* body = new_block();
    if (op == Op::Loop) {
      frames_.push_back({body, after});
      return jump(body, body);
    }
    frames_.push_back({after, after, new_block()});
    branch_if(body, frames_.back().otherwise, body);
  }

  void begin_else() {
    forget_first_set();
    Frame& frame = frames_.back();
    jump(frame.after, std::exchange(frame.otherwise, nullptr));
  }

  void close() {
    if (frames_.back().otherwise) begin_else();
    forget_first_set();
    jump(frames_.back().after, frames_.back().after);
    frames_.pop_back();
  }

  void leave_function() {
    if (function_.getReturnType()->isVoidTy()) {
      builder_.CreateRetVoid();
    } else if (stack_.empty()) {
      builder_.CreateUnreachable();
    } else {
      builder_.CreateRet(pop());
    }
    builder_.SetInsertPoint(new_block());
  }

  void call() {
    std::uint64_t index = code_.unsigned_number();
    if (index >= imports_.size()) base::unreachable("a WebAssembly function calls no import");
    const auto& [signature, host] = imports_[index];

    llvm::SmallVector<Value*> arguments(signature->getNumParams());
    for (Value*& argument : llvm::reverse(arguments)) argument = pop();
    if (host.complex_part) {
      push(complex_part(host, arguments[0], arguments[1]));
      return;
    }
    llvm::CallInst* made = builder_.CreateCall(signature, callee(host), arguments);
    mark(made, host);
    if (!made->getType()->isVoidTy()) push(made);
  }

  Value* callee(const HostFunction& host) {
    Value* address = builder_.getInt64(reinterpret_cast<std::uintptr_t>(host.address));
    return builder_.CreateIntToPtr(address, builder_.getPtrTy());
  }

  static void mark(llvm::CallInst* made, const HostFunction& host) {
    made->setDoesNotThrow();
    made->addFnAttr(llvm::Attribute::WillReturn);
    if (host.pure) made->setDoesNotAccessMemory();
  }

  /// A part of the C function of the complex number x + iy, called as the x86-64 System V
  /// convention has it: a `double _Complex` goes as two doubles in two registers, and a
  /// `float _Complex` as two floats packed in one.
  Value* complex_part(const HostFunction& host, Value* x, Value* y) {
    llvm::Type* real = x->getType();
    unsigned part = *host.complex_part;
    if (real->isDoubleTy()) {
      auto* type = llvm::FunctionType::get(llvm::StructType::get(real, real), {real, real}, false);
      llvm::CallInst* made = builder_.CreateCall(type, callee(host), {x, y});
      mark(made, host);
      return builder_.CreateExtractValue(made, part);
    }
    auto* packed = llvm::FixedVectorType::get(real, 2);
    Value* z = builder_.CreateInsertElement(llvm::PoisonValue::get(packed), x, std::uint64_t{0});
    z = builder_.CreateInsertElement(z, y, std::uint64_t{1});
    llvm::CallInst* made =
        builder_.CreateCall(llvm::FunctionType::get(packed, {packed}, false), callee(host), {z});
    mark(made, host);
    return builder_.CreateExtractElement(made, std::uint64_t{part});
  }

  void conditional_branch() {
    BasicBlock* next = new_block();
    branch_if(branch_target(), next, next);
  }

  void unreachable() {
    builder_.CreateUnreachable();
    builder_.SetInsertPoint(new_block());
  }

  bool local_get() {
    std::size_t index = code_.unsigned_number();
    llvm::AllocaInst* slot = locals_.at(index);
    if (!set_[index]) read_unset_[index] = true;
    return push(builder_.CreateLoad(slot->getAllocatedType(), slot));
  }

  Value* local_set() {
    std::size_t index = code_.unsigned_number();
    Value* value = builder_.CreateStore(pop(), locals_.at(index))->getValueOperand();
    if (!set_[index]) {
      set_[index] = true;
      if (!frames_.empty()) frames_.back().first_set.push_back(index);
    }
    return value;
  }

  bool select() {
    Value* condition = pop_truth();
    auto [chosen, other] = pop_two();
    return push(builder_.CreateSelect(condition, chosen, other));
  }

  Value* pointer_to(Value* address) {
    return builder_.CreateInBoundsGEP(builder_.getInt8Ty(), function_.getArg(0), address);
  }

  /// Reads an access's immediates, and takes its address from the stack.
  std::pair<Value*, llvm::Align> pop_place() {
    llvm::Align alignment(std::uint64_t{1} << code_.unsigned_number());
    Value* offset = builder_.getInt64(code_.unsigned_number());
    return {builder_.CreateInBoundsGEP(builder_.getInt8Ty(), pointer_to(pop()), offset), alignment};
  }

  /// Each region becomes a type of its own, which type-based alias analysis keeps apart.
  void mark_region(Instruction* access) {
    Region region(regions_.unsigned_number());
    if (region == any_region) return;
    llvm::MDBuilder metadata(context_);
    llvm::MDNode* of = metadata.createTBAAScalarTypeNode(std::to_string(region.index),
                                                         metadata.createTBAARoot("regions"));
    access->setMetadata(llvm::LLVMContext::MD_tbaa, metadata.createTBAAStructTagNode(of, of, 0));
  }

  Value* load(llvm::Type* stored) {
    auto [pointer, alignment] = pop_place();
    llvm::LoadInst* loaded = builder_.CreateAlignedLoad(stored, pointer, alignment);
    mark_region(loaded);
    return loaded;
  }

  bool store(Value* value) {
    auto [pointer, alignment] = pop_place();
    mark_region(builder_.CreateAlignedStore(value, pointer, alignment));
    return true;
  }

  bool copy() {
    code_.little_endian(2);  // The indices of the one memory.
    Value* bytes = pop();
    auto [destination, source] = pop_two();
    Value* to = pointer_to(destination);
    builder_.CreateMemMove(to, std::nullopt, pointer_to(source), std::nullopt, bytes);
    return true;
  }

  bool compare(CmpInst::Predicate predicate) {
    auto [left, right] = pop_two();
    return push_truth(builder_.CreateCmp(predicate, left, right));
  }

  bool binary(Instruction::BinaryOps operation) {
    auto [left, right] = pop_two();
    if (Instruction::isShift(operation)) {
      right = builder_.CreateAnd(right, right->getType()->getIntegerBitWidth() - 1);
    }
    return push(builder_.CreateBinOp(operation, left, right));
  }

  bool count_bits(intrinsic::ID count) {
    if (count == intrinsic::ctpop) return push(builder_.CreateUnaryIntrinsic(count, pop()));
    Value* zero_is_poison = builder_.getFalse();
    return push(builder_.CreateBinaryIntrinsic(count, pop(), zero_is_poison));
  }

  bool float_constant(const llvm::fltSemantics& semantics, unsigned bits) {
    llvm::APFloat value(semantics, llvm::APInt(bits, code_.little_endian(bits / 8)));
    return push(llvm::ConstantFP::get(context_, value));
  }

  bool convert(Op op) {
    const Conversion& conversion = *std::ranges::find(conversions, op, &Conversion::op);
    return push(builder_.CreateCast(conversion.cast, pop(), type(conversion.to)));
  }

  bool copy_sign() {
    auto [magnitude, sign] = pop_two();
    return push(builder_.CreateCopySign(magnitude, sign));
  }

  /// Translates one instruction. False for a byte that names no opcode.
  bool instruction(Op op) {
    switch (op) {
      case Op::Block:
      case Op::Loop:
      case Op::If: open(op); return true;
      case Op::Else: begin_else(); return true;
      case Op::End: close(); return true;
      case Op::Br: jump(branch_target(), new_block()); return true;
      case Op::BrIf: conditional_branch(); return true;
      case Op::Return: leave_function(); return true;
      case Op::Call: call(); return true;
      case Op::Unreachable: unreachable(); return true;

      case Op::LocalGet: return local_get();
      case Op::LocalSet: local_set(); return true;
      case Op::LocalTee: return push(local_set());
      case Op::Drop: pop(); return true;
      case Op::Select: return select();

      case Op::I32Load: return push(load(type(Type::I32)));
      case Op::I64Load: return push(load(type(Type::I64)));
      case Op::F32Load: return push(load(type(Type::F32)));
      case Op::F64Load: return push(load(type(Type::F64)));
      case Op::I32Load8U:
        return push(builder_.CreateZExt(load(builder_.getInt8Ty()), type(Type::I32)));
      case Op::I32Store:
      case Op::I64Store:
      case Op::F32Store:
      case Op::F64Store: return store(pop());
      case Op::I32Store8: return store(builder_.CreateTrunc(pop(), builder_.getInt8Ty()));
      case Op::MemoryCopy: return copy();

      case Op::I32Const: return push(builder_.getInt32(code_.signed_number()));
      case Op::I64Const: return push(builder_.getInt64(code_.signed_number()));
      case Op::F32Const: return float_constant(llvm::APFloat::IEEEsingle(), 32);
      case Op::F64Const: return float_constant(llvm::APFloat::IEEEdouble(), 64);
      case Op::I32Eqz:
      case Op::I64Eqz: return push_truth(builder_.CreateIsNull(pop()));
      case Op::I32Eq:
      case Op::I32Ne:
      case Op::I32LtS:
      case Op::I32LtU:
      case Op::I32GtS:
      case Op::I32GtU:
      case Op::I32LeS:
      case Op::I32LeU:
      case Op::I32GeS:
      case Op::I32GeU:
      case Op::I64Eq:
      case Op::I64Ne:
      case Op::I64LtS:
      case Op::I64LtU:
      case Op::I64GtS:
      case Op::I64GtU:
      case Op::I64LeS:
      case Op::I64LeU:
      case Op::I64GeS:
      case Op::I64GeU: return compare(*in_runs(op, Op::I32Eq, Op::I64Eq, integer_comparisons));
      case Op::F32Eq:
      case Op::F32Ne:
      case Op::F32Lt:
      case Op::F32Gt:
      case Op::F32Le:
      case Op::F32Ge:
      case Op::F64Eq:
      case Op::F64Ne:
      case Op::F64Lt:
      case Op::F64Gt:
      case Op::F64Le:
      case Op::F64Ge: return compare(*in_runs(op, Op::F32Eq, Op::F64Eq, float_comparisons));
      case Op::I32Clz:
      case Op::I32Ctz:
      case Op::I32Popcnt:
      case Op::I64Clz:
      case Op::I64Ctz:
      case Op::I64Popcnt: return count_bits(*in_runs(op, Op::I32Clz, Op::I64Clz, bit_counts));
      case Op::I32Add:
      case Op::I32Sub:
      case Op::I32Mul:
      case Op::I32DivS:
      case Op::I32DivU:
      case Op::I32RemS:
      case Op::I32RemU:
      case Op::I32And:
      case Op::I32Or:
      case Op::I32Xor:
      case Op::I32Shl:
      case Op::I32ShrS:
      case Op::I32ShrU:
      case Op::I64Add:
      case Op::I64Sub:
      case Op::I64Mul:
      case Op::I64DivS:
      case Op::I64DivU:
      case Op::I64RemS:
      case Op::I64RemU:
      case Op::I64And:
      case Op::I64Or:
      case Op::I64Xor:
      case Op::I64Shl:
      case Op::I64ShrS:
      case Op::I64ShrU: return binary(*in_runs(op, Op::I32Add, Op::I64Add, integer_arithmetic));
      case Op::F32Add:
      case Op::F32Sub:
      case Op::F32Mul:
      case Op::F32Div:
      case Op::F64Add:
      case Op::F64Sub:
      case Op::F64Mul:
      case Op::F64Div: return binary(*in_runs(op, Op::F32Add, Op::F64Add, float_arithmetic));
      case Op::F32Ceil:
      case Op::F32Floor:
      case Op::F32Trunc:
      case Op::F32Nearest:
      case Op::F32Sqrt:
      case Op::F64Ceil:
      case Op::F64Floor:
      case Op::F64Trunc:
      case Op::F64Nearest:
      case Op::F64Sqrt:
        return push(builder_.CreateUnaryIntrinsic(
            *in_runs(op, Op::F32Ceil, Op::F64Ceil, float_functions), pop()));
      case Op::F32Abs:
      case Op::F64Abs: return push(builder_.CreateUnaryIntrinsic(intrinsic::fabs, pop()));
      case Op::F32Neg:
      case Op::F64Neg: return push(builder_.CreateFNeg(pop()));
      case Op::F32Copysign:
      case Op::F64Copysign: return copy_sign();
      case Op::I32WrapI64:
      case Op::I64ExtendI32S:
      case Op::I64ExtendI32U:
      case Op::I64TruncF32S:
      case Op::I64TruncF64S:
      case Op::F32ConvertI32U:
      case Op::F32ConvertI64S:
      case Op::F32DemoteF64:
      case Op::F64ConvertI32U:
      case Op::F64ConvertI64S:
      case Op::F64PromoteF32:
      case Op::I32ReinterpretF32:
      case Op::I64ReinterpretF64:
      case Op::F32ReinterpretI32:
      case Op::F64ReinterpretI64: return convert(op);
      case Op::I64TruncSatF32S:
      case Op::I64TruncSatF64S:
        return push(builder_.CreateIntrinsic(type(Type::I64), intrinsic::fptosi_sat, {pop()}));
    }
    return false;
  }

  llvm::Function& function_;
  llvm::LLVMContext& context_;
  llvm::IRBuilder<> builder_;
  Reader code_;
  Reader& regions_;
  std::span<const BoundImport> imports_;
  std::vector<llvm::AllocaInst*> locals_;
  std::vector<bool> set_;         ///< Set on every path to where the code is.
  std::vector<bool> read_unset_;  ///< Read somewhere that it may not have been set.
  std::vector<Frame> frames_;
  llvm::SmallVector<Value*> stack_;
};

Result<std::vector<BoundImport>> bind_imports(const Decoded& module,
                                              std::span<const HostFunction> host,
                                              llvm::LLVMContext& context) {
  std::vector<BoundImport> bound;
  for (const Decoded::Import& import : module.imports) {
    auto found = std::ranges::find(host, import.name, &HostFunction::name);
    if (found == host.end()) return base::fail("the host has no function `{}`", import.name);
    bound.push_back({llvm_signature(context, import.signature, {}), *found});
  }
  return bound;
}

}  // namespace

Result<> translate(const Decoded& module, std::span<const HostFunction> host, llvm::Module& out) {
  llvm::LLVMContext& context = out.getContext();
  std::vector<BoundImport> imports = TRY(bind_imports(module, host, context));
  Reader regions = module.regions;
  for (const Decoded::Function& source : module.functions) {
    llvm::FunctionType* type =
        llvm_signature(context, source.signature, {llvm::PointerType::getUnqual(context)});
    auto* function =
        llvm::Function::Create(type, llvm::Function::ExternalLinkage, source.name, out);
    function->setDoesNotThrow();
    TRY(FunctionTranslator(*function, source.body, regions, imports).run());
  }

  std::string problems;
  llvm::raw_string_ostream stream(problems);
  if (llvm::verifyModule(out, &stream)) {
    return base::fail("the WebAssembly module is not valid: {}", problems);
  }
  return {};
}

}  // namespace platform::wasm
