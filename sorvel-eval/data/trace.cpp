#include "sorvel-eval/data/trace.h"

#include <algorithm>
#include <map>

#include "base/depth.h"
#include "base/text.h"
#include "sorvel-eval/data/column.h"

namespace sorvel_eval::data::trace {
namespace {

using platform::hdf5::Dataset;
using platform::hdf5::Group;
using provenance::Provenance;

using WriteSeries = Result<> (*)(Group&, const Series&);

struct Tree {
  std::vector<const Series*> leaves;
  std::map<std::string_view, Tree> children;
};

Result<> write_tree(Group& group, const Tree& tree, WriteSeries write) {
  for (const Series* series : tree.leaves) TRY(write(group, *series));
  for (const auto& [name, subtree] : tree.children) {
    Group child{std::string(name)};
    TRY(write_tree(child, subtree, write));
    group.add(std::move(child));
  }
  return {};
}

Result<> write_all(Group& group, std::span<const Series> all, WriteSeries write) {
  Tree root;
  for (const Series& series : all) {
    std::vector<std::string_view> groups = groups_of(series.path);
    if (groups.size() > base::nesting_limit) {
      return base::Failure(base::too_deep("the path of this series", base::nesting_limit));
    }
    Tree* node = &root;
    for (std::string_view name : groups) node = &node->children[name];
    node->leaves.push_back(&series);
  }
  return write_tree(group, root, write);
}

Result<Value> sample(std::string_view name, std::size_t column, const Row& row,
                     std::size_t number) {
  if (column < row.values.size() && row.values[column]) return *row.values[column];
  return base::fail("`{}`: a series must hold a value in every row; row {} failed", name, number);
}

Result<> write_rows(Group& group, const Series& series) {
  if (series.rows.empty()) return {};
  std::vector<Value> times;
  for (const Row& row : series.rows) times.push_back(Value::real(row.time));
  group.add(TRY(column::of_rows(std::string(time_name), std::move(times))));
  for (std::size_t column = 0; column < series.names.size(); ++column) {
    const std::string& name = series.names[column];
    std::vector<Value> values;
    for (const Row& row : series.rows) {
      values.push_back(TRY(sample(name, column, row, values.size())));
    }
    group.add(TRY(column::of_rows(name, std::move(values))));
  }
  return {};
}

Result<> write_names(Group& group, const Series& series) {
  if (std::ranges::count(series.names, time_name) > 0) {
    return base::fail(
        "a series file keeps its row times under `time`; a watch cannot also sample the name "
        "`time` — bind the value to another name");
  }
  group.add(Dataset{std::string(time_name)});
  for (const std::string& name : series.names) group.add(Dataset{name});
  return {};
}

Group root_with(const Provenance& provenance) {
  Group root;
  root.add(provenance_group(provenance));
  return root;
}

}  // namespace

std::vector<std::string_view> groups_of(std::string_view path) {
  std::vector<std::string_view> names = base::split(path, "/");
  std::erase(names, "");
  return names;
}

Result<> write_hdf5_series(const std::string& path, const Provenance& provenance,
                           std::span<const Series> series) {
  TRY(check_series_names(series));
  Group root = root_with(provenance);
  TRY(add_series(root, series));
  return provenance::write_file(path, root);
}

Result<> write_hdf5_product(const std::string& path, const Provenance& provenance,
                            std::span<const std::string> names,
                            std::span<const std::optional<Value>> values) {
  Group root = root_with(provenance);
  for (std::size_t i = 0; i < std::min(names.size(), values.size()); ++i) {
    if (!values[i]) {
      return base::fail(
          "`{0}`: a product file must hold a value for every name it states; `{0}` failed",
          names[i]);
    }
    root.add(TRY(column::of_single(names[i], *values[i])));
  }
  return provenance::write_file(path, root);
}

Result<> check_series_names(std::span<const Series> series) {
  return check_names_in(root_with({}), series);
}

Result<> check_product_names(std::span<const std::string> names) {
  Group root = root_with({});
  for (const std::string& name : names) root.add(Dataset{name});
  return check(root);
}

Result<> check_row(const Series& series, const Row& row) {
  std::size_t number = series.rows.size();
  for (std::size_t column = 0; column < series.names.size(); ++column) {
    const std::string& name = series.names[column];
    Value value = TRY(sample(name, column, row, number));
    Value first = number == 0 ? value : TRY(sample(name, column, series.rows.front(), 0));
    TRY(column::check_row(name, first, number, value));
  }
  return {};
}

Result<> add_series(Group& group, std::span<const Series> series) {
  return write_all(group, series, write_rows);
}

Result<> check_names_in(Group group, std::span<const Series> series) {
  TRY(write_all(group, series, write_names));
  return check(group);
}

}  // namespace sorvel_eval::data::trace
