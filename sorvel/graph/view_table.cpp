#include "sorvel/graph/view_table.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "sorvel/graph/function_params.h"
#include "sorvel/graph/view_rows.h"
#include "sorvel/graph/wording.h"

namespace sorvel::builtins {
namespace {

using Names = std::vector<std::string_view>;
using ParamList = std::span<const Param> BuiltinSig::*;

struct ControlExample {
  std::string_view control;
  std::string_view example;
};

constexpr ControlExample control_examples[] = {
    {"scrub",
     "`scrub((at: a, grab: b)) { p <- e, … }`, whose body reads the pointer as `a` and the press "
     "as `b`, both in fractions of the host's rect"},
    {"wheel",
     "`wheel((at: a, factor: f)) { p <- e, … }`, whose body reads the notch's scale as `f` and the "
     "pointer as `a`"},
    {"tap",
     "`tap((at: a)) { p <- e, … }`, whose body reads where the press landed as `a`, in fractions "
     "of the host's rect"},
    {"key", "`key(\"left\") { p <- e, … }`, the key it claims stated in the head"},
};

constexpr std::string_view hover_example =
    "`hover((at: a)) { p <- e, … }`, whose body reads the pointer as `a` — in fractions of the "
    "host's rect, or `none` once the pointer has left";

Names names_of(std::span<const Param> params) {
  Names names;
  for (const Param& param : params) names.push_back(param.name);
  return names;
}

bool has(std::span<const Param> params, std::string_view name) {
  return std::ranges::find(params, name, &Param::name) != params.end();
}

bool fits(const BuiltinSig& row, std::size_t positional, bool payload) {
  std::span<const Param> leading = row.leading();
  std::size_t required = std::ranges::count_if(
      leading, [](const Param& param) { return param.fill.is<Fill::Required>(); });
  return required <= positional && positional <= leading.size() &&
         (!payload || row.takes_payload());
}

/// What a call with too many arguments may have meant.
std::string surplus_hint(const BuiltinSig& row, std::size_t positional) {
  if (row.name == "rot") {
    return "; a rotation is one vector — `rot(v)`, its magnitude the angle in radians and its "
           "direction the axis — so a quarter turn about z is `rot([0.0, 0.0, pi / 2])`";
  }
  if (row.kind == BuiltinKind::Control) return "; " + control_binder(row.name);
  std::span<const BuiltinSig> namesakes = view_sigs(row.name);
  if (row.name == "site" || row.name == "extent") {
    return base::format(
        "; `{}` states one coordinate per axis of an index space, whose rank is at most {} "
        "(R:site-value) — a quantity of more components is a `vec`",
        row.name, namesakes.back().params.size());
  }
  bool takes_points = false;
  for (const BuiltinSig& other : namesakes) {
    std::span<const Param> leading = other.leading();
    if (leading.size() >= positional) return "";
    takes_points |= leading.size() == 1 && leading[0].proto.places_points();
  }
  if (!takes_points) return "";
  return base::format(
      "; to place points in a space use one argument — `{}(vec(x, y, z))` — whose fiber width "
      "selects the space",
      row.name);
}

/// The names other than `row`'s under which some row has `key` in that list of parameters.
Names others_with(const BuiltinSig& row, ParamList list, std::string_view key) {
  Names names;
  for (const BuiltinSig& other : view_sigs()) {
    bool repeated = !names.empty() && names.back() == other.name;
    if (other.name != row.name && !repeated && has(other.*list, key)) names.push_back(other.name);
  }
  return names;
}

/// Where a key that `row` does not accept belongs.
std::string unknown_key_hint(const BuiltinSig& row, std::string_view key) {
  for (const BuiltinSig& other : view_sigs(row.name)) {
    if (!has(other.config, key)) continue;
    return base::format("note that `{}({})` does accept `{}`", row.name,
                        base::join(names_of(other.params), ", "), key);
  }
  if (Names others = others_with(row, &BuiltinSig::config, key); !others.empty()) {
    return base::format("note that {} {} accept `{}`", listed(others),
                        others.size() == 1 ? "does" : "do", key);
  }
  if (has(row.params, key)) {
    return base::format(
        "`{}` is a constitutive parameter of `{}`: state it in the parens, in order", key,
        row.name);
  }
  if (Names others = others_with(row, &BuiltinSig::params, key); !others.empty()) {
    bool one = others.size() == 1;
    return base::format("note that {} {} take `{}`, in {} parens", listed(others),
                        one ? "does" : "do", key, one ? "its" : "their");
  }
  if (row.config.empty()) return "it accepts none";
  return "its keyword parameters are " + backticked(names_of(row.config));
}

std::string_view list_name(std::string_view item) {
  if (item == "element1d") return "List<element1d>";
  if (item == "element2d") return "List<element2d>";
  if (item == "element3d") return "List<element3d>";
  return item == "any" ? "List<any>" : "List";
}

}  // namespace

std::string_view Proto::name() const {
  constexpr std::string_view numbers[] = {"Real", "Int", "Complex"};
  constexpr std::string_view optional_numbers[] = {"Real|None", "Int|None", "Complex|None"};
  switch (code) {
    case Num: return numbers[static_cast<std::size_t>(number)];
    case OptNum: return optional_numbers[static_cast<std::size_t>(number)];
    case Scalar: return "Scalar";
    case Series: return "Array<Real,1>";
    case Interval: return "Interval";
    case IntervalOrPoints: return "Interval or Array<Vector<Real,2>,1>";
    case Frame: return "Frame";
    case Shape: return "Shape";
    case Color: return "Color";
    case Str: return "Str";
    case StrOrList: return "Str or List<Str>";
    case StrList: return "List<Str>";
    case List: return "List";
    case ListOf: return list_name(item);
    case Choice: return "Choice";
    case KeyName:
      return R"("left" | "right" | "up" | "down" | "space" | "enter" | "escape" | )"
             R"(one of "abcdefghijklmnopqrstuvwxyz" | one of "0123456789")";
    case Points: return "Array<Vector<Real,2>,1> or Array<Vector<Real,3>,1>";
    case Samples: return "Array<Real,1> or Array<Vector<Real,2>,1> or Array<Vector<Real,3>,1>";
    case Indices: return arity == 3 ? "[ia, ib, ic] or Array<Int,1>" : "[ia, ib] or Array<Int,1>";
    case ArrayOf: return "Array<T,1>";
    case Array: return "Array";
    case RotVector: return "Real or Array<Vector<Real,3>,1>";
    case Camera: return "Camera";
    case Any: return "any";
  }
  base::unreachable("every protocol has a name");
}

std::string Param::proto_text() const {
  if (proto.code == Proto::Choice) return base::join(choices, " | ", graph::in_quotes);
  return std::string(proto.name());
}

std::string_view word(BuiltinKind kind) {
  switch (kind) {
    case BuiltinKind::Element:
    case BuiltinKind::BandElement: return "element";
    case BuiltinKind::View: return "view";
    case BuiltinKind::Control: return "control";
    case BuiltinKind::Fn: return "fn";
  }
  base::unreachable("every kind of row has its word");
}

std::string_view word(GestureClass gesture) {
  constexpr std::string_view words[] = {"tap", "drag", "hover", "wheel", "keys"};
  return words[static_cast<std::size_t>(gesture)];
}

std::string_view word(const Fill& fill) {
  constexpr std::string_view words[] = {"absent", "none", "required", "real",
                                        "int",    "str",  "bool",     "expr"};
  return words[fill.form.index()];
}

std::span<const BuiltinSig> view_sigs() {
  static const std::vector<BuiltinSig> rows = [] {
    std::vector<BuiltinSig> all(figure_sigs().begin(), figure_sigs().end());
    all.insert(all.end(), function_sigs().begin(), function_sigs().end());
    return all;
  }();
  return rows;
}

std::span<const BuiltinSig> view_sigs(std::string_view name) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, std::span<const BuiltinSig>> index;
    for (const BuiltinSig& row : view_sigs()) {
      std::span<const BuiltinSig>& rows = index[row.name];
      rows = {rows.empty() ? &row : rows.data(), rows.size() + 1};
    }
    return index;
  }();
  auto found = by_name.find(name);
  return found == by_name.end() ? std::span<const BuiltinSig>() : found->second;
}

const BuiltinSig* view_sig(std::string_view name) {
  std::span<const BuiltinSig> rows = view_sigs(name);
  return rows.empty() ? nullptr : &rows.front();
}

const BuiltinSig* view_sig_at(std::string_view name, std::size_t positional, bool payload) {
  std::span<const BuiltinSig> rows = view_sigs(name);
  for (const BuiltinSig& row : rows) {
    if (fits(row, positional, payload)) return &row;
  }
  return rows.empty() ? nullptr : &rows.back();
}

Result<std::vector<Bound>> resolve_cons(const BuiltinSig& row, std::size_t positional,
                                        bool payload) {
  std::span<const Param> leading = row.leading();
  if (positional > leading.size()) {
    return base::fail("`{}`: expected at most {} in place, got {} — its parens take {}{}", row.name,
                      graph::counted(leading.size(), "argument"), positional,
                      leading.empty() ? "nothing" : backticked(names_of(leading)),
                      surplus_hint(row, positional));
  }
  if (payload && !row.takes_payload()) {
    return base::fail(
        "`{}` takes no payload — a payload must fill a signature's trailing List parameter, and "
        "this signature declares none",
        row.name);
  }
  std::vector<Bound> bound;
  for (const Param& param : row.params) {
    if (bound.size() < positional) {
      bound.push_back({&param, Bound::Arg, bound.size()});
    } else if (param.payload && payload) {
      bound.push_back({&param, Bound::Payload});
    } else if (param.fill.is<Fill::Required>()) {
      return base::fail("`{}`: `{}` is required — {}", row.name, param.name, param.doc);
    } else {
      bound.push_back({&param, param.fill.is<Fill::Absent>() ? Bound::Absent : Bound::Default});
    }
  }
  return bound;
}

Result<std::vector<BoundKey>> resolve_config(const BuiltinSig& row,
                                             std::span<const std::string> keys) {
  for (const std::string& key : keys) {
    if (has(row.config, key)) continue;
    return base::fail("`{}` has no keyword parameter `{}` — {}", row.name, key,
                      unknown_key_hint(row, key));
  }
  std::vector<BoundKey> bound;
  for (const Param& param : row.config) {
    auto written = std::ranges::find(keys, param.name);
    bound.push_back({param.name, std::nullopt});
    if (written != keys.end()) bound.back().key = written - keys.begin();
  }
  return bound;
}

std::string control_binder(std::string_view name) {
  const auto* found = std::ranges::find(control_examples, name, &ControlExample::control);
  return base::format("a `{}` control must state the writes it fires — write {}", name,
                      found == std::end(control_examples) ? hover_example : found->example);
}

std::string backticked(std::span<const std::string_view> names) {
  if (names.size() < 2) return base::join(names, "", graph::in_backticks);
  return base::format("{} and `{}`",
                      base::join(names.first(names.size() - 1), ", ", graph::in_backticks),
                      names.back());
}

std::string listed(std::span<const std::string_view> names) {
  if (names.size() <= 3) return backticked(names);
  return backticked(names.first(3)) + ", among others";
}

}  // namespace sorvel::builtins
