// Writes standard WebAssembly modules. Instructions are appended in stack order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/id.h"
#include "platform/wasm/format.h"

namespace platform::wasm {

using Bytes = std::vector<std::uint8_t>;

/// A parameter or a local variable. Parameters come first, and locals start at zero.
using Local = base::Id<struct LocalTag>;

/// An open block, loop or `if`, as the target of a branch.
using Label = base::Id<struct LabelTag>;

using Import = base::Id<struct ImportTag>;

class Function {
 public:
  explicit Function(Signature signature) : signature_(std::move(signature)) {}

  Local add_local(Type type);

  /// An instruction that has no immediate operand.
  void op(Op opcode);

  void i32(std::int32_t value);
  void i64(std::int64_t value);
  void f32(float value);
  void f64(double value);

  void get(Local local);
  void set(Local local);
  void tee(Local local);

  /// A load or a store at the address on the stack plus `offset`, which is naturally aligned.
  void access(Op opcode, std::uint64_t offset = 0, Region region = any_region);

  /// Takes a destination, a source and a count of bytes.
  void memory_copy();

  void call(Import callee);

  /// Opens an `Op::Block`, an `Op::Loop` or an `Op::If`. A branch to a loop repeats it, and a
  /// branch to either of the others leaves it.
  Label open(Op opcode);
  void close();
  void br(Label target);
  void br_if(Label target);

 private:
  friend class Module;

  void op_with(Op opcode, std::uint64_t immediate);
  Bytes body() const;

  Signature signature_;
  std::vector<Type> locals_;
  std::vector<Region> regions_;
  std::size_t open_blocks_ = 0;
  Bytes code_;
};

/// A module imports its host's functions from "env", and exports its own and its "memory".
class Module {
 public:
  /// Importing a name again gives the same import.
  Import import(std::string_view name, const Signature& signature);

  void add(std::string name, Function function);

  Bytes encode() const;

 private:
  struct Imported {
    std::string name;
    Signature signature;
  };
  struct Exported {
    std::string name;
    Function function;
  };

  Bytes types_section() const;
  Bytes imports_section() const;
  Bytes functions_section() const;
  Bytes exports_section() const;
  Bytes code_section() const;
  Bytes regions() const;

  std::vector<Imported> imports_;
  std::vector<Exported> exports_;
};

}  // namespace platform::wasm
