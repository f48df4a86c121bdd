#include "sorvel-eval/data/checkpoint.h"

#include <algorithm>

#include "base/depth.h"
#include "sorvel-eval/data/checkpoint_kinds.h"
#include "sorvel-eval/data/column.h"
#include "sorvel-eval/data/hdf5.h"
#include "sorvel-eval/data/sha256.h"
#include "sorvel/present/literal.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::data::checkpoint {
namespace {

using platform::hdf5::Dataset;
using platform::hdf5::Group;
using provenance::Provenance;
using Form = Kind::Form;

/// The values in a List or a Map; an entry that fails to read is absent.
Value::List inner_values(const Value& value) {
  if (value.is_list()) return value.as_list();
  Value::List values;
  for (std::size_t i = 0; value.is_map() && i < value.as_map().size(); ++i) {
    values.push_back(value.as_map().at(i).value_or(Value::absent()));
  }
  return values;
}

/// Whether a literal would round a site of `fiber`, or name a constructor that the restarted
/// document may not have in scope.
bool escapes_literals(const Elem& fiber) {
  Elem inner = fiber.leaf();
  if (const value::ProductDef* product = inner.product_def()) {
    return !product->name.empty() || !product->ctor.empty() ||
           std::ranges::any_of(product->fields, escapes_literals, &value::Field::fiber);
  }
  return inner.is(ElemKind::SO2) || inner.is(ElemKind::SO3) || inner.is(ElemKind::Sum) ||
         inner.is(ElemKind::Affine);
}

/// The same planes under a fiber that has an array form.
Value flat_leaves(const ArrayData& field) {
  std::vector<Leaf> leaves = field.elem().leaves();
  Elem flat = Elem::of(leaves.front());
  if (std::ranges::any_of(leaves, [](Leaf leaf) { return leaf != Leaf::Real; })) {
    std::vector<value::Field> fields;
    for (Leaf leaf : leaves) fields.push_back({std::to_string(fields.size()), Elem::of(leaf)});
    if (leaves.size() > 1) flat = Elem::product("", "", std::move(fields));
  } else if (leaves.size() > 1) {
    flat = Elem::vec_of(Elem::real(), leaves.size());
  }
  return Value::array(field.with_planes(flat, field.planes()));
}

/// What decides how a value is held.
struct Survey {
  bool dataset_form = false;
  bool escapes_literals = false;
};

/// `room` counts the groups that may still lie one inside another.
Result<Survey> survey(const Value& value, std::size_t room) {
  if (const ArrayData* field = value.if_array()) {
    return Survey{column::array_form(field->elem()),
                  field->elem().dim() > 0 && escapes_literals(field->elem())};
  }
  if (!value.is_list() && !value.is_map()) {
    return Survey{value.is_number() || value.is_bool() || value.is_str()};
  }
  if (room == 0) return base::Failure(base::too_deep("its value", hdf5::deepest_group));
  Survey whole{.dataset_form = true};
  for (const Value& inner : inner_values(value)) {
    Survey part = TRY(survey(inner, room - 1));
    whole.dataset_form &= part.dataset_form;
    whole.escapes_literals |= part.escapes_literals;
  }
  return whole;
}

bool holds_one_scalar_kind(const Value::List& items) {
  return !items.empty() && (items[0].is_number() || items[0].is_bool()) &&
         std::ranges::all_of(items, [&](const Value& item) { return item.is(items[0].kind()); });
}

/// Each method adds a value to `place`, and answers what it takes to read it back.
struct PortWriter {
  const Member& port;

  Result<Kind> write_member(Group& place, const std::string& name, const Value& value) const {
    Result<Survey> found = survey(value, hdf5::deepest_group);
    if (!found) {
      return base::fail("a checkpoint cannot hold the port `{}`: {}", port.name, found.error());
    }
    const ArrayData* field = value.if_array();
    bool stated_field = port.stated && port.value.is_array() && field->elem().dim() > 0;
    if (!found->dataset_form && !found->escapes_literals && !stated_field) {
      return write_literal(place, name, value);
    }
    if (field) return write_field(place, name, value);
    if (value.is_list()) return write_list(place, name, value.as_list());
    if (value.is_map()) return write_map(place, name, value.as_map());
    place.add(TRY(column::of_single(name, value)));
    return value.is_str() ? Kind{name, Form::Str}
                          : Kind{name, Form::Sites, column::fiber_of(value)};
  }

  Result<Kind> write_literal(Group& place, const std::string& name, const Value& value) const {
    std::optional<std::string> literal = sorvel::literal::value_literal(value);
    if (!literal) {
      return base::fail(
          "a checkpoint holds a value with an HDF5 shape or a literal form; the port `{}` holds "
          "{}, which has neither",
          port.name, value.type_name());
    }
    place.add(Dataset::of_text(name, *std::move(literal)));
    return Kind{name, Form::Literal};
  }

  Result<Kind> write_field(Group& place, const std::string& name, const Value& value) const {
    const ArrayData& field = value.as_array();
    place.add(TRY(
        column::of_single(name, column::array_form(field.elem()) ? value : flat_leaves(field))));
    Kind kind{name, Form::Sites, field.elem()};
    for (std::size_t plane = 0; plane < field.planes().size(); ++plane) {
      if (field.plane(plane).holds<float>()) kind.narrow.push_back(plane);
    }
    kind.has_origin = !field.start().empty();
    if (kind.has_origin) {
      Value origin = Value::array(ArrayData::ints({field.start().begin(), field.start().end()}));
      place.add(TRY(column::of_single(name + std::string(origin_suffix), origin)));
    }
    return kind;
  }

  Result<Kind> write_list(Group& place, const std::string& name, const Value::List& items) const {
    if (holds_one_scalar_kind(items)) {
      place.add(TRY(column::of_rows(name, items)));
      return Kind{name, Form::Scalars, column::fiber_of(items.front())};
    }
    Group group{name};
    Kind kind{name, Form::List};
    for (const Value& item : items) {
      kind.members.push_back(TRY(write_member(group, std::to_string(kind.members.size()), item)));
    }
    place.add(std::move(group));
    return kind;
  }

  Result<Kind> write_map(Group& place, const std::string& name, const value::MapVal& map) const {
    Group group{name};
    Kind kind{name, Form::Map};
    for (std::size_t i = 0; i < map.size(); ++i) {
      Result<Value> entry = map.at(i);
      if (!entry) return base::fail("`{}`: `{}`: {}", port.name, map.key(i), entry.error());
      kind.members.push_back(TRY(write_member(group, map.key(i), *entry)));
    }
    place.add(std::move(group));
    return kind;
  }
};

template <class T>
void add_datum(Sha256& hash, T datum) {
  hash.add(std::string_view(reinterpret_cast<const char*>(&datum), sizeof datum));
}

void add_text(Sha256& hash, std::string_view text) {
  add_datum(hash, text.size());
  hash.add(text);
}

/// Its elements as doubles or as 64-bit integers, whatever plane holds them.
template <class T>
void add_elements(Sha256& hash, std::span<const T> elements) {
  using Wide = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
  hash.add(std::is_floating_point_v<T> ? "R" : "I");
  if constexpr (std::is_same_v<T, Wide>) {
    hash.add(
        std::string_view(reinterpret_cast<const char*>(elements.data()), elements.size_bytes()));
  } else {
    for (T element : elements) add_datum(hash, Wide(element));
  }
}

/// The same bytes for a value however its planes hold it: a Real in 32 bits or in 64, an Int or a
/// truth as an integer, and a scalar as a field of no axis.
void add_value(Sha256& hash, const Value& value) {
  if (value.is_array() || value.is_number() || value.is_bool()) {
    const ArrayData* field = value.if_array();
    Shape shape = field ? field->shape() : Shape();
    hash.add("F");
    add_datum(hash, shape.size());
    for (std::size_t length : shape) add_datum(hash, length);
    for (std::size_t corner = 0; field && corner < field->start().size(); ++corner) {
      add_datum(hash, field->start()[corner]);
    }
    for (std::size_t leaf = 0; leaf < column::fiber_of(value).leaves().size(); ++leaf) {
      column::plane_of(value, leaf).visit([&](auto elements) { add_elements(hash, elements); });
    }
  } else if (value.is_str()) {
    hash.add("S");
    add_text(hash, value.as_str());
  } else if (value.is_list() || value.is_map()) {
    Value::List inner = inner_values(value);
    hash.add(value.is_list() ? "L" : "M");
    add_datum(hash, inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (value.is_map()) add_text(hash, value.as_map().key(i));
      add_value(hash, inner[i]);
    }
  } else {
    hash.add("T");
    add_text(hash, sorvel::literal::value_literal(value).value_or(value.type_name()));
  }
}

SeriesKinds kinds_of(const trace::Series& series) {
  SeriesKinds kinds{std::string(series.path), {series.names.begin(), series.names.end()}, {}};
  for (std::size_t i = 0; !series.rows.empty() && i < series.names.size(); ++i) {
    kinds.fibers.push_back(column::fiber_of(*series.rows.front().values[i]));
  }
  return kinds;
}

Result<Group> series_group(std::span<const trace::Series> series) {
  Group group{std::string(series_name)};
  TRY(trace::check_names_in(group, series));
  TRY(trace::add_series(group, series));
  // It lies in the provenance group, two below the root.
  if (std::size_t room = hdf5::deepest_group - 2; group.depth() > room) {
    return base::Failure(base::too_deep("the path of a series in a checkpoint", room));
  }
  return group;
}

Result<Group> checkpoint_tree(Provenance provenance, const Contents& contents) {
  Group series = TRY(series_group(contents.series));
  Kinds kinds{.last_fired = contents.last_fired};
  for (const trace::Series& one : contents.series) kinds.series.push_back(kinds_of(one));

  Group root;
  provenance.ports.clear();
  for (const Member& port : contents.members) {
    kinds.ports.push_back(TRY(PortWriter{port}.write_member(root, port.name, port.value)));
    kinds.ports.back().checksum = checksum(port.value);
    provenance.ports.push_back(port.name);
  }

  // The kinds stand before the watches, which end the group.
  Group about = provenance_group(provenance);
  about.members.insert(about.members.end() - 1,
                       {Dataset::of_text(std::string(kinds_name), kinds.json())});
  if (!contents.series.empty()) about.add(std::move(series));
  root.members.insert(root.members.begin(), {std::move(about)});
  return root;
}

}  // namespace

std::string checksum(const Value& value) {
  Sha256 hash;
  add_value(hash, value);
  return std::move(hash).digest();
}

Result<> check_contents(const Contents& contents) {
  return check(TRY(checkpoint_tree({}, contents)));
}

Result<> write_hdf5_checkpoint(const std::string& path, const Provenance& provenance,
                               const Contents& contents) {
  return provenance::write_file(path, TRY(checkpoint_tree(provenance, contents)));
}

}  // namespace sorvel_eval::data::checkpoint
