// Reads the sections of a module. Function bodies stay as bytes, for the translator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/wasm/format.h"

namespace platform::wasm {

/// A cursor over encoded bytes. Past the end it reads zeros and remembers that it did.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes = {}) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }
  bool overran() const { return overran_; }

  std::uint8_t byte();
  std::uint64_t unsigned_number();
  std::int64_t signed_number();
  std::uint64_t little_endian(std::size_t bytes);
  Op opcode();

  /// The length of a list, which cannot exceed the bytes that are left.
  std::size_t count();

  /// A run of bytes behind its length.
  Reader sized();
  std::string name();

 private:
  std::span<const std::uint8_t> rest_;
  bool overran_ = false;
};

struct Decoded {
  struct Import {
    std::string name;
    Signature signature;
  };
  struct Function {
    std::string name;  ///< The name that it is exported under.
    Signature signature;
    Reader body;
  };

  std::vector<Import> imports;
  std::vector<Function> functions;
  Reader regions;
};

/// The result points into `module`.
Result<Decoded> decode(std::span<const std::uint8_t> module);

}  // namespace platform::wasm
