#include "sorvel/kernel/kinds/planes.h"

#include <algorithm>
#include <span>

#include "sorvel/graph/kind_lattice.h"

namespace sorvel::kernel::kinds {
namespace {

using value::Elem;
using value::ElemKind;

// `planes` starts at the target's first plane, and `from` is the source's first. The depth rule for
// fibers bounds the recursion of these two.

Result<> but_embed(const Elem& target, const Elem& source, std::span<ButSrc> planes,
                   std::size_t from, const std::string& path);

Result<> but_fit(const Elem& base, const value::ProductDef& over, std::span<ButSrc> planes,
                 std::size_t from, const std::string& path) {
  for (std::size_t i = 0; i < over.fields.size(); ++i) {
    const value::Field& field = over.fields[i];
    Result<value::Component> written = base.component(value::CompKey::read(field.name));
    if (!written) return base::fail("`but`: {}", written.error());
    TRY(but_embed(written->fiber, field.fiber, planes.subspan(written->offset),
                  from + over.offset(i), path.empty() ? field.name : path + "." + field.name));
  }
  return {};
}

Result<> but_embed(const Elem& target, const Elem& source, std::span<ButSrc> planes,
                   std::size_t from, const std::string& path) {
  if (target == source || (target.is(ElemKind::Real) && source.is(ElemKind::Int))) {
    for (std::size_t k = 0; k < target.dim(); ++k) planes[k] = {ButSrc::From, from + k};
    return {};
  }
  if (target.is(ElemKind::Vec) && source.is(ElemKind::Vec) && target.width() == source.width()) {
    Elem wide = target.element();
    Elem narrow = source.element();
    for (std::size_t k = 0; k < target.width(); ++k) {
      TRY(but_embed(wide, narrow, planes.subspan(k * wide.dim()), from + k * narrow.dim(), path));
    }
    return {};
  }
  if (target.is(ElemKind::Complex) && graph::kind::is_real_or_int(source)) {
    planes[0] = {ButSrc::From, from};
    planes[1] = {ButSrc::Zero};
    return {};
  }
  const value::ProductDef* nested = source.product_def();
  if (nested && target.is(ElemKind::Color)) {
    return base::fail(
        "`but`: the override for component `{}` writes a `Color`'s channels, which a kernel does "
        "not carry (the chart is encoded sRGB where the buffer is linear)",
        path);
  }
  if (nested && target.has_keys()) return but_fit(target, *nested, planes, from, path);
  return base::fail("`but`: an override for component `{}` must be {}; this override gives {}",
                    path, target.fmt(), source.fmt());
}

}  // namespace

bool names_sites(const value::ProductDef& over) {
  return std::ranges::any_of(over.fields, [](const value::Field& field) {
    return value::CompKey::read(field.name).positions() != nullptr;
  });
}

Result<std::vector<ButSrc>> but_sources(const Elem& base, const value::ProductDef& over) {
  std::vector<ButSrc> planes(base.dim());
  TRY(but_fit(base, over, planes, 0, ""));
  return planes;
}

std::optional<std::vector<std::optional<std::size_t>>> embed_leaves(const Elem& wide,
                                                                    const Elem& narrow) {
  std::vector<ButSrc> planes(wide.dim());
  if (!but_embed(wide, narrow, planes, 0, "")) return std::nullopt;
  std::vector<std::optional<std::size_t>> leaves;
  for (ButSrc source : planes) {
    if (source.form == ButSrc::Keep) return std::nullopt;
    leaves.push_back(source.form == ButSrc::From ? std::optional(source.plane) : std::nullopt);
  }
  return leaves;
}

}  // namespace sorvel::kernel::kinds
