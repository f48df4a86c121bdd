#include "platform/wasm/module/decode.h"

namespace platform::wasm {

std::uint8_t Reader::byte() {
  if (rest_.empty()) {
    overran_ = true;
    return 0;
  }
  std::uint8_t first = rest_.front();
  rest_ = rest_.subspan(1);
  return first;
}

std::uint64_t Reader::unsigned_number() {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    std::uint64_t group = byte();
    value |= (group & 0x7F) << shift;
    if (group < 0x80) break;
  }
  return value;
}

std::int64_t Reader::signed_number() {
  std::size_t before = rest_.size();
  std::uint64_t value = unsigned_number();
  std::size_t bits = 7 * (before - rest_.size());
  if (bits == 0 || bits >= 64) return static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value << (64 - bits)) >> (64 - bits);
}

std::uint64_t Reader::little_endian(std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
  return value;
}

Op Reader::opcode() {
  unsigned first = byte();
  return static_cast<Op>(first == opcode_prefix ? first << 8 | byte() : first);
}

std::size_t Reader::count() {
  std::uint64_t length = unsigned_number();
  if (length <= rest_.size()) return length;
  overran_ = true;
  rest_ = {};
  return 0;
}

Reader Reader::sized() {
  std::size_t length = count();
  Reader run(rest_.first(length));
  rest_ = rest_.subspan(length);
  return run;
}

std::string Reader::name() {
  Reader run = sized();
  return {run.rest_.begin(), run.rest_.end()};
}

namespace {

base::Failure malformed() { return base::fail("the WebAssembly module is malformed"); }

class Decoder {
 public:
  Result<> section(Section section, Reader& in) {
    switch (section) {
      case Section::Types: return each_entry(in, &Decoder::type);
      case Section::Imports: return each_entry(in, &Decoder::import);
      case Section::Functions: return each_entry(in, &Decoder::function);
      case Section::Exports: return each_entry(in, &Decoder::exported);
      case Section::Code: return each_entry(in, &Decoder::code);
      case Section::Memories: return {};  // Every module runs over the one shared memory.
      case Section::Custom:
        if (in.name() == regions_section) module.regions = in;
        return {};
    }
    return base::fail("the WebAssembly runtime does not read section {}",
                      static_cast<int>(section));
  }

  Decoded module;

 private:
  Result<> each_entry(Reader& in, Result<> (Decoder::*entry)(Reader&)) {
    for (std::size_t left = in.count(); left > 0; --left) TRY((this->*entry)(in));
    if (in.overran()) return malformed();
    return {};
  }

  Result<> type(Reader& in) {
    if (in.byte() != function_type_mark) return malformed();
    Signature& signature = types_.emplace_back();
    signature.params.resize(in.count());
    for (Type& param : signature.params) param = static_cast<Type>(in.byte());
    std::size_t results = in.count();
    if (results > 1) return malformed();
    if (results == 1) signature.result = static_cast<Type>(in.byte());
    return {};
  }

  Result<Signature> signature(Reader& in) const {
    std::uint64_t index = in.unsigned_number();
    if (index >= types_.size()) return malformed();
    return types_[index];
  }

  Result<> import(Reader& in) {
    in.name();
    std::string name = in.name();
    if (static_cast<External>(in.byte()) != External::Function) return malformed();
    Signature type = TRY(signature(in));
    module.imports.push_back({std::move(name), std::move(type)});
    return {};
  }

  Result<> function(Reader& in) {
    module.functions.emplace_back().signature = TRY(signature(in));
    return {};
  }

  Result<> exported(Reader& in) {
    std::string name = in.name();
    auto external = static_cast<External>(in.byte());
    std::uint64_t index = in.unsigned_number() - module.imports.size();
    if (external != External::Function) return {};
    if (index >= module.functions.size()) return malformed();
    module.functions[index].name = std::move(name);
    return {};
  }

  Result<> code(Reader& in) {
    if (bodies_ == module.functions.size()) return malformed();
    module.functions[bodies_++].body = in.sized();
    return {};
  }

  std::vector<Signature> types_;
  std::size_t bodies_ = 0;
};

}  // namespace

Result<Decoded> decode(std::span<const std::uint8_t> module) {
  Reader in(module);
  for (std::uint8_t expected : preamble) {
    if (in.byte() != expected) return malformed();
  }
  Decoder decoder;
  while (!in.at_end()) {
    auto section = static_cast<Section>(in.byte());
    Reader contents = in.sized();
    TRY(decoder.section(section, contents));
  }
  if (in.overran()) return malformed();
  return std::move(decoder.module);
}

}  // namespace platform::wasm
