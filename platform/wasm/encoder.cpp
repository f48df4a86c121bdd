#include "platform/wasm/encoder.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/result.h"

namespace platform::wasm {
namespace {

void put_unsigned(Bytes& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(0x80 | (value & 0x7F));
  out.push_back(value);
}

void put_signed(Bytes& out, std::int64_t value) {
  for (; value < -0x40 || value >= 0x40; value >>= 7) out.push_back(0x80 | (value & 0x7F));
  out.push_back(value & 0x7F);
}

template <class Float>
void put_float(Bytes& out, Float value) {
  auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof value>>(value);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

/// A name, a section or a function's body, behind its length.
template <class Run>
void put_sized(Bytes& out, const Run& run) {
  put_unsigned(out, run.size());
  out.insert(out.end(), run.begin(), run.end());
}

void put_signature(Bytes& out, const Signature& signature) {
  out.push_back(function_type_mark);
  put_unsigned(out, signature.params.size());
  for (Type param : signature.params) out.push_back(std::to_underlying(param));
  put_unsigned(out, signature.result.has_value());
  if (signature.result) out.push_back(std::to_underlying(*signature.result));
}

void put_section(Bytes& out, Section section, const Bytes& contents) {
  out.push_back(std::to_underlying(section));
  put_sized(out, contents);
}

/// Each load and store, with its natural alignment as a power of two.
constexpr std::pair<Op, unsigned> alignments[] = {
    {Op::I32Load8U, 0}, {Op::I32Store8, 0}, {Op::I32Load, 2}, {Op::F32Load, 2},  {Op::I32Store, 2},
    {Op::F32Store, 2},  {Op::I64Load, 3},   {Op::F64Load, 3}, {Op::I64Store, 3}, {Op::F64Store, 3}};

unsigned alignment_log2(Op access) {
  const auto* found = std::ranges::find(alignments, access, &std::pair<Op, unsigned>::first);
  if (found == std::end(alignments)) base::unreachable("only a load or a store has an alignment");
  return found->second;
}

}  // namespace

Local Function::add_local(Type type) {
  locals_.push_back(type);
  return Local(signature_.params.size() + locals_.size() - 1);
}

void Function::op(Op opcode) {
  auto encoding = std::to_underlying(opcode);
  if (encoding > 0xFF) code_.push_back(opcode_prefix);
  code_.push_back(encoding & 0xFF);
}

void Function::op_with(Op opcode, std::uint64_t immediate) {
  op(opcode);
  put_unsigned(code_, immediate);
}

void Function::i32(std::int32_t value) {
  op(Op::I32Const);
  put_signed(code_, value);
}

void Function::i64(std::int64_t value) {
  op(Op::I64Const);
  put_signed(code_, value);
}

void Function::f32(float value) {
  op(Op::F32Const);
  put_float(code_, value);
}

void Function::f64(double value) {
  op(Op::F64Const);
  put_float(code_, value);
}

void Function::get(Local local) { op_with(Op::LocalGet, local.index); }
void Function::set(Local local) { op_with(Op::LocalSet, local.index); }
void Function::tee(Local local) { op_with(Op::LocalTee, local.index); }
void Function::call(Import callee) { op_with(Op::Call, callee.index); }
void Function::br(Label target) { op_with(Op::Br, open_blocks_ - 1 - target.index); }
void Function::br_if(Label target) { op_with(Op::BrIf, open_blocks_ - 1 - target.index); }

void Function::access(Op opcode, std::uint64_t offset, Region region) {
  op_with(opcode, alignment_log2(opcode));
  put_unsigned(code_, offset);
  regions_.push_back(region);
}

void Function::memory_copy() {
  constexpr unsigned the_memory = 0;
  op_with(Op::MemoryCopy, the_memory);
  put_unsigned(code_, the_memory);
}

Label Function::open(Op opcode) {
  op_with(opcode, no_block_result);
  return Label(open_blocks_++);
}

void Function::close() {
  op(Op::End);
  --open_blocks_;
}

Bytes Function::body() const {
  Bytes out;
  put_unsigned(out, locals_.size());
  for (Type local : locals_) out.insert(out.end(), {1, std::to_underlying(local)});
  out.insert(out.end(), code_.begin(), code_.end());
  out.push_back(std::to_underlying(Op::End));
  return out;
}

Import Module::import(std::string_view name, const Signature& signature) {
  for (std::size_t i = 0; i < imports_.size(); ++i) {
    if (imports_[i].name == name) return Import(i);
  }
  imports_.push_back({std::string(name), signature});
  return Import(imports_.size() - 1);
}

void Module::add(std::string name, Function function) {
  exports_.push_back({std::move(name), std::move(function)});
}

// Every function has a type of its own, so a function's index is also its type's.
Bytes Module::types_section() const {
  Bytes out;
  put_unsigned(out, imports_.size() + exports_.size());
  for (const Imported& imported : imports_) put_signature(out, imported.signature);
  for (const Exported& exported : exports_) put_signature(out, exported.function.signature_);
  return out;
}

Bytes Module::imports_section() const {
  Bytes out;
  put_unsigned(out, imports_.size());
  for (std::size_t i = 0; i < imports_.size(); ++i) {
    put_sized(out, std::string_view("env"));
    put_sized(out, imports_[i].name);
    out.push_back(std::to_underlying(External::Function));
    put_unsigned(out, i);
  }
  return out;
}

Bytes Module::functions_section() const {
  Bytes out;
  put_unsigned(out, exports_.size());
  for (std::size_t i = 0; i < exports_.size(); ++i) put_unsigned(out, imports_.size() + i);
  return out;
}

Bytes Module::exports_section() const {
  Bytes out;
  put_unsigned(out, 1 + exports_.size());
  put_sized(out, std::string_view("memory"));
  out.insert(out.end(), {std::to_underlying(External::Memory), 0});
  for (std::size_t i = 0; i < exports_.size(); ++i) {
    put_sized(out, exports_[i].name);
    out.push_back(std::to_underlying(External::Function));
    put_unsigned(out, imports_.size() + i);
  }
  return out;
}

Bytes Module::code_section() const {
  Bytes out;
  put_unsigned(out, exports_.size());
  for (const Exported& exported : exports_) put_sized(out, exported.function.body());
  return out;
}

Bytes Module::regions() const {
  Bytes out;
  put_sized(out, regions_section);
  for (const Exported& exported : exports_) {
    for (Region region : exported.function.regions_) put_unsigned(out, region.index);
  }
  return out;
}

Bytes Module::encode() const {
  const Bytes one_memory_of_one_page = {1, memory64_limits, 1};
  Bytes out(preamble.begin(), preamble.end());
  put_section(out, Section::Types, types_section());
  put_section(out, Section::Imports, imports_section());
  put_section(out, Section::Functions, functions_section());
  put_section(out, Section::Memories, one_memory_of_one_page);
  put_section(out, Section::Exports, exports_section());
  put_section(out, Section::Code, code_section());
  put_section(out, Section::Custom, regions());
  return out;
}

}  // namespace platform::wasm
