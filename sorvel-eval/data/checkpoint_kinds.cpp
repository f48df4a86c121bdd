#include "sorvel-eval/data/checkpoint_kinds.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "base/depth.h"

namespace sorvel_eval::data::checkpoint {
namespace {

using Json = nlohmann::json;
using Form = Kind::Form;

/// Each in the order of its enumeration.
constexpr std::array<std::string_view, 6> form_words = {"sites",   "scalars", "str",
                                                        "literal", "list",    "map"};
constexpr std::array<std::string_view, 17> fiber_words = {
    "Real", "Int", "Rational", "Bool", "Vector", "Color",   "Complex", "Site",  "Extent",
    "SO2",  "SO3", "Mat",      "Form", "Metric", "Product", "Sum",     "Affine"};

template <class Items, class Write>
Json list_of(const Items& items, Write write) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(write(item));
  return list;
}

Json write_fiber(const Elem& fiber);

Json write_field(const value::Field& field) {
  return {{"name", field.name}, {"fiber", write_fiber(field.fiber)}};
}

Json write_fiber(const Elem& fiber) {
  Json json = {{"kind", fiber_words[std::to_underlying(fiber.kind())]}};
  auto write_names = [&](const auto& definition) {
    json["name"] = definition.name;
    json["ctor"] = definition.ctor;
  };
  if (const value::ProductDef* product = fiber.product_def()) {
    write_names(*product);
    json["fields"] = list_of(product->fields, write_field);
  } else if (const value::SumDef* sum = fiber.sum_def()) {
    write_names(*sum);
    json["variants"] = list_of(sum->variants, write_field);
  } else if (const value::AffineDef* affine = fiber.affine_def()) {
    write_names(*affine);
    json["module"] = write_fiber(affine->module);
  }
  switch (fiber.kind()) {
    case ElemKind::Vec: json["element"] = write_fiber(fiber.element()); [[fallthrough]];
    case ElemKind::Site:
    case ElemKind::Extent: json["width"] = fiber.width(); break;
    case ElemKind::Mat:
      json["rows"] = fiber.rows();
      json["columns"] = fiber.columns();
      break;
    case ElemKind::Form: json["degree"] = fiber.degree(); [[fallthrough]];
    case ElemKind::Metric: json["dimension"] = fiber.dimension(); break;
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Rational:
    case ElemKind::Bool:
    case ElemKind::Color:
    case ElemKind::Complex:
    case ElemKind::SO2:
    case ElemKind::SO3:
    case ElemKind::Product:
    case ElemKind::Sum:
    case ElemKind::Affine:
    default: break;
  }
  return json;
}

Json write_kind(const Kind& kind) {
  Json json = {{"name", kind.name}, {"form", form_words[std::to_underlying(kind.form)]}};
  if (kind.form == Form::Sites || kind.form == Form::Scalars) {
    json["fiber"] = write_fiber(kind.fiber);
  }
  if (!kind.narrow.empty()) json["narrow"] = kind.narrow;
  if (kind.has_origin) json["origin"] = true;
  if (!kind.members.empty()) json["members"] = list_of(kind.members, write_kind);
  if (!kind.checksum.empty()) json["sha256"] = kind.checksum;
  return json;
}

Json write_series(const SeriesKinds& series) {
  return {{"path", series.path},
          {"names", series.names},
          {"fibers", list_of(series.fibers, write_fiber)}};
}

/// The JSON library throws on a member that is missing or of another type.
class Reader {
 public:
  Result<Kinds> kinds(const Json& json) {
    Kinds kinds;
    kinds.ports = TRY(list(json.at("ports"), &Reader::kind));
    kinds.series = TRY(list(json.at("series"), &Reader::series));
    if (json.contains("last_fired")) kinds.last_fired = TRY(count(json.at("last_fired")));
    return kinds;
  }

 private:
  template <class T>
  Result<std::vector<T>> list(const Json& json, Result<T> (Reader::*read)(const Json&)) {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("a kind"));
    std::vector<T> items;
    for (const Json& item : json.get_ref<const Json::array_t&>()) {
      items.push_back(TRY((this->*read)(item)));
    }
    return items;
  }

  template <class Enumeration>
  Result<Enumeration> word(const Json& json, std::span<const std::string_view> words) {
    const auto& text = json.get_ref<const std::string&>();
    auto found = std::ranges::find(words, text);
    if (found == words.end()) return base::fail("`{}` is no kind", text);
    return static_cast<Enumeration>(found - words.begin());
  }

  Result<std::size_t> count(const Json& json) {
    if (!json.is_number_unsigned()) return base::fail("a count must be a whole number");
    return json.get<std::size_t>();
  }

  Result<value::Field> field(const Json& json) {
    Elem held = TRY(fiber(json.at("fiber")));
    return value::Field{json.at("name"), std::move(held)};
  }

  Result<Elem> fiber(const Json& json) {
    base::DepthGuard guard(fiber_depth_, base::nesting_limit + 1);
    if (guard.exceeded()) return base::Failure(guard.refusal("a fiber"));
    auto size = [&](const char* key) { return count(json.at(key)); };
    switch (TRY(word<ElemKind>(json.at("kind"), fiber_words))) {
      case ElemKind::Real: return Elem::real();
      case ElemKind::Int: return Elem::integer();
      case ElemKind::Rational: return Elem::rational();
      case ElemKind::Bool: return Elem::boolean();
      case ElemKind::Color: return Elem::color();
      case ElemKind::Complex: return Elem::complex();
      case ElemKind::SO2: return Elem::so2();
      case ElemKind::SO3: return Elem::so3();
      case ElemKind::Site: return Elem::site(TRY(size("width")));
      case ElemKind::Extent: return Elem::extent(TRY(size("width")));
      case ElemKind::Metric: return Elem::metric(TRY(size("dimension")));
      case ElemKind::Mat: return Elem::mat(TRY(size("rows")), TRY(size("columns")));
      case ElemKind::Form: return Elem::form(TRY(size("degree")), TRY(size("dimension")));
      case ElemKind::Vec: {
        Elem element = TRY(fiber(json.at("element")));
        return Elem::vec_of(element, TRY(size("width")));
      }
      case ElemKind::Product: {
        auto fields = TRY(list(json.at("fields"), &Reader::field));
        return Elem::product(json.at("name"), json.at("ctor"), std::move(fields));
      }
      case ElemKind::Sum: {
        auto variants = TRY(list(json.at("variants"), &Reader::field));
        return Elem::sum(json.at("name"), json.at("ctor"), std::move(variants));
      }
      case ElemKind::Affine: {
        Elem module = TRY(fiber(json.at("module")));
        if (!module.is_module()) return base::fail("no points lie over {}", module.fmt());
        return Elem::affine_over(module, json.at("name"), json.at("ctor"));
      }
    }
    base::unreachable("every word names a kind of fiber");
  }

  Result<Kind> kind(const Json& json) {
    Kind kind{json.at("name")};
    kind.form = TRY(word<Form>(json.at("form"), form_words));
    if (json.contains("fiber")) kind.fiber = TRY(fiber(json.at("fiber")));
    if (json.contains("narrow")) kind.narrow = TRY(list(json.at("narrow"), &Reader::count));
    if (json.contains("members")) kind.members = TRY(list(json.at("members"), &Reader::kind));
    kind.has_origin = json.value("origin", false);
    if (json.contains("sha256")) kind.checksum = json.at("sha256").get_ref<const std::string&>();
    return kind;
  }

  Result<SeriesKinds> series(const Json& json) {
    SeriesKinds series{json.at("path"), json.at("names"), {}};
    series.fibers = TRY(list(json.at("fibers"), &Reader::fiber));
    if (!series.fibers.empty() && series.fibers.size() != series.names.size()) {
      return base::fail("a series must have a fiber for each name");
    }
    return series;
  }

  std::size_t depth_ = 0;
  std::size_t fiber_depth_ = 0;
};

}  // namespace

std::string Kinds::json() const {
  Json json = {{"ports", list_of(ports, write_kind)}, {"series", list_of(series, write_series)}};
  if (last_fired) json["last_fired"] = *last_fired;
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Kinds> Kinds::read(std::string_view json) {
  try {
    return Reader().kinds(Json::parse(json));
  } catch (const Json::exception&) {
    return base::fail("it is not the JSON that a run writes");
  }
}

}  // namespace sorvel_eval::data::checkpoint
