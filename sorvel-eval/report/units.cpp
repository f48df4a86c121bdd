#include "sorvel-eval/report/units.h"

#include <string_view>

#include "sorvel/value/fmt.h"

namespace sorvel_eval::table {

using sorvel::fmt::fixed;

std::string span(double seconds) {
  if (seconds >= 1) return fixed(seconds, 2) + " s";
  if (seconds >= 1e-3) return fixed(seconds * 1e3, 1) + " ms";
  return fixed(seconds * 1e6, 2) + " µs";
}

std::string si(double amount) {
  auto scaled = [amount](double unit, std::string_view suffix) {
    double count = amount / unit;
    return fixed(count, count >= 100 ? 0 : count >= 10 ? 1 : 2).append(suffix);
  };
  if (amount >= 1e9) return scaled(1e9, " G");
  if (amount >= 1e6) return scaled(1e6, " M");
  if (amount >= 1e3) return scaled(1e3, " k");
  return scaled(1, "");
}

}  // namespace sorvel_eval::table
