// `sorvel emit`: the source text of a binding's or an update's kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvel_cli::verbs {

struct EmitArgs {
  enum class Form : std::uint8_t {
    C,     ///< The C of a binding's cone.
    Step,  ///< The C of an update.
    Wgsl,  ///< The shader of an update.
  };

  Form form = Form::C;
  std::string path;
  std::string name;                 ///< The binding, or a port that the update writes.
  std::optional<std::size_t> line;  ///< Chooses among the updates that write the port.
  bool single = false;              ///< C at f32. A shader is always at f32.
};

bool emit(const EmitArgs& args);

}  // namespace sorvel_cli::verbs
