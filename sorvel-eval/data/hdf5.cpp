#include "sorvel-eval/data/hdf5.h"

#include <algorithm>
#include <map>
#include <memory>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/hdf5/file.h"
#include "sorvel-eval/data/hdf5_fiber.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::data::hdf5 {
namespace {

using base::utf8::make_valid;
using platform::hdf5::As;
using platform::hdf5::File;
using platform::hdf5::Layout;
using platform::hdf5::Listing;
using platform::hdf5::Rows;
using value::Member;

/// A group or a dataset of an open file.
struct Object {
  std::shared_ptr<const File> file;
  std::shared_ptr<const std::string> origin;  ///< The path by which the file was opened.
  std::string path;                           ///< In the file's own bytes; empty for the root.
  std::size_t depth = 0;

  Object member(const std::string& name) const {
    return {file, origin, path + "/" + name, depth + 1};
  }
};

Result<Value> read_without_fiber(const Object& dataset, const Layout& layout) {
  if (layout.type.kind != Datatype::Class::String) {
    return base::fail(
        "sorvel defines no fiber for a `{}` datatype — the float widths are Real, the integer "
        "widths are Int, and a scalar string is a Str",
        layout.type.description());
  }
  if (!layout.shape.empty()) {
    return base::fail(
        "a string dataset must be scalar (no fiber exists for a string array); the dataset is an "
        "array of {} strings",
        value::site_count(layout.shape));
  }
  if (layout.is_null) return base::fail("the scalar string dataset has no string");
  return Value::str(TRY(dataset.file->read_text(dataset.path)));
}

/// Plain numbers go straight into their plane.
Result<Planes> read_numbers(const Object& dataset, const Datatype& type, std::optional<Rows> rows,
                            std::size_t count) {
  Plane plane = Plane::uninitialized(leaves_of(type).front().form.plane_kind(), count);
  As as = plane.holds<float>()    ? As::F32
          : plane.holds<double>() ? As::F64
          : type.is_signed        ? As::I64
                                  : As::U64;
  TRY(dataset.file->read(dataset.path, rows, as, writable_bytes(plane)));
  return Planes{std::move(plane)};
}

Result<Planes> read_records(const Object& dataset, const Datatype& type, std::optional<Rows> rows,
                            std::size_t count) {
  TRY(base::checked_size("this array", {count}, type.size));
  std::vector<std::byte> bytes(count * type.size);
  TRY(dataset.file->read(dataset.path, rows, As::Stored, bytes));
  Result<Planes, std::size_t> planes = site_planes(type, bytes, count);
  if (planes) return *std::move(planes);
  if (!rows)
    return base::fail("the stored bytes run out at element {} of {}", planes.error(), count);
  return base::fail("the stored bytes run out at row {} of {}",
                    planes.error() / (count / rows->count), rows->count);
}

/// `skipped` elements of the dataset lie before those of `planes`.
Result<> check_range(const Datatype& type, const Planes& planes, std::size_t skipped) {
  std::optional<Overflow> first;
  std::vector<StoredLeaf> leaves = leaves_of(type);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    std::optional<Overflow> overflow = first_overflow(leaves[i].form, planes[i]);
    if (overflow && (!first || overflow->element < first->element)) first = overflow;
  }
  if (!first) return {};
  return base::fail(
      "an Int carries whole numbers through {}; element {} of this unsigned dataset holds {}",
      INT64_MAX, skipped + first->element, first->value);
}

Result<Value> read_value(const Object& dataset, std::optional<Rows> rows) {
  Layout layout = TRY(dataset.file->layout(dataset.path));
  std::optional<Elem> fiber = fiber_of(layout.type);
  if (!fiber && rows) return base::fail("sorvel defines no fiber for its datatype");
  if (!fiber) return read_without_fiber(dataset, layout);
  if (layout.is_null) return base::fail("the shape requires 1 element(s); the dataset has 0");

  Shape shape(layout.shape);
  Coords start(shape.size());
  std::size_t skipped = 0;
  if (rows) {
    if (shape.empty()) return base::fail("a scalar has no rows");
    shape[0] = rows->count;
    start[0] = rows->first;
    skipped = rows->first * value::site_count(std::span(shape).subspan(1));
  }
  std::size_t count = TRY(checked_shape(shape, *fiber));
  auto read = layout.type.is_common_number() ? read_numbers : read_records;
  Planes planes = TRY(read(dataset, layout.type, rows, count));
  TRY(check_range(layout.type, planes, skipped));
  if (shape.empty() && fiber->is_scalar()) return scalar(planes.front());
  return Value::array(
      ArrayData::from_planes(std::move(shape), *fiber, std::move(planes), std::move(start)));
}

Result<Value> read_dataset(const Object& dataset, std::optional<Rows> rows = std::nullopt) {
  Result<Value> read = read_value(dataset, rows);
  if (!read) return base::fail("dataset `{}`: {}", make_valid(dataset.path), read.error());
  return read;
}

Member describe_dataset(const Object& dataset) {
  Result<Layout> layout = dataset.file->layout(dataset.path);
  if (!layout) {
    return {Member::Refused{
        base::format("dataset `{}`: its own record cannot be read", make_valid(dataset.path))}};
  }
  std::optional<Elem> fiber = fiber_of(layout->type);
  // One that is too large to hold is still a field, since its rows can be read.
  if (fiber && !layout->shape.empty() && std::ranges::max(layout->shape) <= INT64_MAX) {
    return {Member::Field{*fiber, value::IndexSpace::with_shape(Shape(layout->shape))}};
  }
  Result<Value> small = read_dataset(dataset);
  if (!small) return {Member::Refused{std::move(small).error()}};
  return {Member::Small{*std::move(small)}};
}

Member describe_group(const Object& group) {
  Listing listing = group.file->list(group.path).value_or(Listing());
  std::vector<std::string> names;
  for (const std::string& name : listing.datasets) names.push_back(make_valid(name));
  for (const std::string& name : listing.groups) names.push_back(make_valid(name));
  std::ranges::sort(names);
  return {Member::Group{std::move(names)}};
}

Result<Value> group_map(const Object& group);

class H5Group final : public value::MapSource {
 public:
  struct Entry {
    Object object;
    bool is_group;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  H5Group(Object group, Entries entries) : group_(std::move(group)), entries_(std::move(entries)) {}

  Result<Value> read(std::string_view key) const override {
    const Entry& entry = entries_.find(key)->second;
    return within_file(entry.is_group ? group_map(entry.object) : read_dataset(entry.object));
  }

  Result<Value> read_rows(std::string_view key, std::size_t first,
                          std::size_t count) const override {
    return within_file(read_dataset(entries_.find(key)->second.object, Rows{first, count}));
  }

  std::string debug() const override {
    std::vector<std::string_view> subgroups;
    for (const auto& [key, entry] : entries_) {
      if (entry.is_group) subgroups.push_back(key);
    }
    return base::format("H5Group {{ file: {}, at: {}, depth: {}, subgroups: [{}] }}",
                        group_.file->identity(), make_valid(group_.path), group_.depth,
                        base::join(subgroups, ", "));
  }

 private:
  /// An entry is read long after the file was opened, so its refusal names the file.
  Result<Value> within_file(Result<Value> read) const {
    if (!read) return base::fail("{}: {}", *group_.origin, read.error());
    return read;
  }

  Object group_;
  Entries entries_;
};

Result<Value> group_map(const Object& group) {
  std::string path = group.path.empty() ? "/" : group.path;
  if (group.depth > deepest_group) {
    return base::fail(
        "an HDF5 group tree must be at most {} groups deep; group `{}` is deeper — a hard link "
        "back to an ancestor is one way a file gets there",
        deepest_group, make_valid(path));
  }
  Result<Listing> listing = group.file->list(path);
  if (!listing) return base::fail("group `{}`: {}", make_valid(path), listing.error());

  H5Group::Entries entries;
  for (const std::string& name : listing->datasets) {
    entries.emplace(make_valid(name), H5Group::Entry{group.member(name), false});
  }
  for (const std::string& name : listing->groups) {
    entries.emplace(make_valid(name), H5Group::Entry{group.member(name), true});
  }
  std::vector<std::pair<std::string, Member>> members;
  for (const auto& [key, entry] : entries) {
    members.emplace_back(key, (entry.is_group ? describe_group : describe_dataset)(entry.object));
  }
  auto source = std::make_shared<H5Group>(group, std::move(entries));
  return Value::map(value::MapVal::deferred(std::move(members), std::move(source)));
}

}  // namespace

Result<Value> open_hdf5(const std::string& path) {
  Result<std::shared_ptr<const File>> file = File::open(path);
  if (!file) return base::fail("cannot read the HDF5 file: {}", file.error());
  return group_map({*std::move(file), std::make_shared<const std::string>(path), ""});
}

}  // namespace sorvel_eval::data::hdf5
