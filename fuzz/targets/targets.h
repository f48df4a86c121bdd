// The fuzz targets. Each takes any bytes at all, and must end without a fault and soon.
#pragma once

#include <string_view>

namespace fuzz {

/// A document through parsing, elaboration and evaluation under a small step budget.
void source_text(std::string_view bytes);

void npy_file(std::string_view bytes);
void text_table(std::string_view bytes);
void json_plan(std::string_view bytes);

/// Framed messages for the language server, in the order that they stand.
void language_server(std::string_view bytes);

struct Target {
  std::string_view name;
  void (*run)(std::string_view bytes);
};

/// Each by the name of its folder of cases.
inline constexpr Target targets[] = {
    {"source_text", source_text},         {"npy_file", npy_file},
    {"text_table", text_table},           {"json_plan", json_plan},
    {"language_server", language_server},
};

}  // namespace fuzz
