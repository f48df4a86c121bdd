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
    while (true) {
      Op op = code_.opcode();
      if (code_.overran()) return base::fail("a WebAssembly function has no end");
      if (op == Op::End && frames_.empty()) break;
      if (!control(op) && !variable(op) && !memory(op) && !numeric(op)) {
        return base::fail("the WebAssembly runtime does not run the opcode {:#x}",
                          static_cast<unsigned>(op));
      }
    }
    leave_function();
    builder_.CreateUnreachable();
    return {};
  }

 private:
  /// An open block, loop or `if`.
  struct Frame {
    BasicBlock* target;               ///< Where a branch to it goes.
    BasicBlock* after;                ///< What follows its end.
    BasicBlock* otherwise = nullptr;  ///< The `else` of an `if`, until that is reached.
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

  void add_local(Value* initial) {
    locals_.push_back(builder_.CreateAlloca(initial->getType()));
    builder_.CreateStore(initial, locals_.back());
  }

  void declare_locals() {
    for (llvm::Argument& param : llvm::drop_begin(function_.args())) add_local(&param);
    for (std::size_t groups = code_.count(); groups > 0; --groups) {
      std::uint64_t count = code_.unsigned_number();
      Value* zero = llvm::Constant::getNullValue(type(static_cast<Type>(code_.byte())));
      while (count-- > 0) add_local(zero);
    }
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
    Frame& frame = frames_.back();
    jump(frame.after, std::exchange(frame.otherwise, nullptr));
  }

  void close() {
    if (frames_.back().otherwise) begin_else();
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
    Value* address = builder_.getInt64(reinterpret_cast<std::uintptr_t>(host.address));
    llvm::CallInst* made = builder_.CreateCall(
        signature, builder_.CreateIntToPtr(address, builder_.getPtrTy()), arguments);
    made->setDoesNotThrow();
    made->addFnAttr(llvm::Attribute::WillReturn);
    if (host.pure) made->setDoesNotAccessMemory();
    if (!made->getType()->isVoidTy()) push(made);
  }

  bool control(Op op) {
    switch (op) {
      case Op::Block:
      case Op::Loop:
      case Op::If: open(op); break;
      case Op::Else: begin_else(); break;
      case Op::End: close(); break;
      case Op::Br: jump(branch_target(), new_block()); break;
      case Op::BrIf: {
        BasicBlock* next = new_block();
        branch_if(branch_target(), next, next);
        break;
      }
      case Op::Return: leave_function(); break;
      case Op::Call: call(); break;
      case Op::Unreachable:
        builder_.CreateUnreachable();
        builder_.SetInsertPoint(new_block());
        break;
      default: return false;
    }
    return true;
  }

  llvm::AllocaInst* local() { return locals_.at(code_.unsigned_number()); }

  bool variable(Op op) {
    switch (op) {
      case Op::LocalGet: {
        llvm::AllocaInst* slot = local();
        return push(builder_.CreateLoad(slot->getAllocatedType(), slot));
      }
      case Op::LocalSet: builder_.CreateStore(pop(), local()); return true;
      case Op::LocalTee: return push(builder_.CreateStore(pop(), local())->getValueOperand());
      case Op::Drop: pop(); return true;
      case Op::Select: {
        Value* condition = pop_truth();
        auto [chosen, other] = pop_two();
        return push(builder_.CreateSelect(condition, chosen, other));
      }
      default: return false;
    }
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

  bool memory(Op op) {
    switch (op) {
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
      default: return false;
    }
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

  bool numeric(Op op) {
    if (auto entry = in_runs(op, Op::I32Eq, Op::I64Eq, integer_comparisons)) return compare(*entry);
    if (auto entry = in_runs(op, Op::F32Eq, Op::F64Eq, float_comparisons)) return compare(*entry);
    if (auto entry = in_runs(op, Op::I32Clz, Op::I64Clz, bit_counts)) return count_bits(*entry);
    if (auto entry = in_runs(op, Op::I32Add, Op::I64Add, integer_arithmetic)) return binary(*entry);
    if (auto entry = in_runs(op, Op::F32Add, Op::F64Add, float_arithmetic)) return binary(*entry);
    if (auto entry = in_runs(op, Op::F32Ceil, Op::F64Ceil, float_functions)) {
      return push(builder_.CreateUnaryIntrinsic(*entry, pop()));
    }
    for (const Conversion& conversion : conversions) {
      if (conversion.op != op) continue;
      return push(builder_.CreateCast(conversion.cast, pop(), type(conversion.to)));
    }
    switch (op) {
      case Op::I32Const: return push(builder_.getInt32(code_.signed_number()));
      case Op::I64Const: return push(builder_.getInt64(code_.signed_number()));
      case Op::F32Const: return float_constant(llvm::APFloat::IEEEsingle(), 32);
      case Op::F64Const: return float_constant(llvm::APFloat::IEEEdouble(), 64);
      case Op::I32Eqz:
      case Op::I64Eqz: return push_truth(builder_.CreateIsNull(pop()));
      case Op::F32Abs:
      case Op::F64Abs: return push(builder_.CreateUnaryIntrinsic(intrinsic::fabs, pop()));
      case Op::F32Neg:
      case Op::F64Neg: return push(builder_.CreateFNeg(pop()));
      case Op::F32Copysign:
      case Op::F64Copysign: {
        auto [magnitude, sign] = pop_two();
        return push(builder_.CreateCopySign(magnitude, sign));
      }
      case Op::I64TruncSatF32S:
      case Op::I64TruncSatF64S:
        return push(builder_.CreateIntrinsic(type(Type::I64), intrinsic::fptosi_sat, {pop()}));
      default: return false;
    }
  }

  llvm::Function& function_;
  llvm::LLVMContext& context_;
  llvm::IRBuilder<> builder_;
  Reader code_;
  Reader& regions_;
  std::span<const BoundImport> imports_;
  std::vector<llvm::AllocaInst*> locals_;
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
