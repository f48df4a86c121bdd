// Writes one entry point as GLSL. Whatever the text names is declared when it is first named, so
// declarations come out in an order that GLSL accepts and nothing unused comes out at all.
#pragma once

#include <map>
#include <string>

#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu::wgsl {

class Printer {
 public:
  std::string shader(const Function& entry, const Variable* driver_words, bool keeps_inf_nan) &&;

 private:
  // Declarations, written where they are first named.

  std::string type(const Type& type);
  std::string name(const Variable& variable);
  std::string name(const Function& function);
  /// A name that is no word of GLSL and that nothing else has.
  std::string fresh_name(std::string_view hint);
  void declare_global(const Variable& variable, const std::string& name);
  std::string members(const Struct& record);
  /// The function with this result, parameters and body; it is declared only once.
  std::string helper(const Type& result, const std::string& parameters, const std::string& body);
  std::string stage_input(const Type& type, const Io& io);
  std::string stage_output(const Type& type, const Io& io, const std::string& value);
  std::string stage_variable(const Type& type, const Io& io, bool input);

  // Terms and steps.

  std::string term(const Term& term);
  std::string real(float value);
  /// `value`, of a float type, kept from the compiler's sight.
  std::string hidden(const std::string& value);
  std::string zero(const Type& type);
  std::string element(const Term& term);
  std::string operation(const Term& term);
  std::string expand(std::string_view glsl, const Type& first,
                     const std::vector<std::string>& values);
  /// Declares the function of the library and those that it names, once, and answers its name.
  std::string library(std::string_view name);
  std::string block(const Steps& steps);
  std::string step(const Step& step);
  std::string loop(const Step& step);
  std::string switch_case(const Step& step);

  const Function* entry_ = nullptr;
  std::string declarations_;
  /// What `main` does before it calls the entry point.
  std::string prologue_;
  /// A `uint` that holds 0 at run time, or empty when constants need not be hidden.
  std::string unknown_zero_;
  bool uses_workgroup_memory_ = false;
  /// The GLSL name of each struct, variable and function that has been declared.
  std::map<const void*, std::string> names_;
  std::map<std::string, std::string> helpers_;
  std::size_t name_count_ = 0;
};

}  // namespace platform::gpu::wgsl
