#include "sorvel-eval/builtins/math/fourier.h"

#include <fftw3.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/checked.h"
#include "sorvel-eval/builtins/sites.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::builtins::math {
namespace {

enum class Direction { Forward = FFTW_FORWARD, Inverse = FFTW_BACKWARD };

base::Failure no_axis(std::string_view name, std::string_view argument) {
  return base::fail(
      "`{}` takes a field with at least one axis (a transform reads the sites along an axis); "
      "this argument is {} — build a field with a comprehension, `for i in 0..n {{ … }}`",
      name, argument);
}

Result<const ArrayData*> signal_of(std::string_view name, const Value& argument) {
  constexpr std::string_view rule = "takes a Real- or Complex-fibered field; this argument";
  if (argument.is_number()) return no_axis(name, "a number");
  const ArrayData* field = argument.if_array();
  if (!field) {
    return base::fail("`{}` {} is {} — `array(items)` builds a field from a List", name, rule,
                      argument.type_name());
  }
  const Elem& fiber = field->elem();
  if (fiber.is(ElemKind::Int)) {
    return base::fail("`{}` {} is an Int field — multiply by `1.0` to read it in ℝ (R:int-fiber)",
                      name, rule);
  }
  if (value::rational::is_rational(fiber)) {
    return base::fail(
        "`{}` {} is a Rational field, and a transform's coefficients leave ℚ — multiply by `1.0` "
        "to read it in ℝ (R:rational-fiber)",
        name, rule);
  }
  if (!fiber.is(ElemKind::Real) && !fiber.is(ElemKind::Complex)) {
    return base::fail("`{}` {}'s fiber is {}", name, rule, fiber.fmt());
  }
  if (field->rank() == 0) return no_axis(name, "a rank-0 value over the point box");
  return field;
}

/// Of FFTW, only the running of a plan is safe on several threads.
std::mutex planner_mutex;

void transform_in_place(fftw_complex* sites, const Shape& shape, Direction direction) {
  std::vector<fftw_iodim64> axes;
  auto stride = static_cast<std::ptrdiff_t>(value::site_count(shape));
  for (std::ptrdiff_t length : shape) {
    stride /= length;
    if (length > 1) axes.push_back({length, stride, stride});
  }

  // An estimated plan, unlike a measured one, rounds the same way on every run.
  std::unique_lock lock(planner_mutex);
  fftw_plan plan = fftw_plan_guru64_dft(static_cast<int>(axes.size()), axes.data(), 0, nullptr,
                                        sites, sites, static_cast<int>(direction), FFTW_ESTIMATE);
  if (!plan) base::unreachable("FFTW plans a complex transform of any shape");
  lock.unlock();
  fftw_execute(plan);
  lock.lock();
  fftw_destroy_plan(plan);
}

void load_sites(const ArrayData& field, std::span<fftw_complex> sites) {
  Plane re = field.plane(0).converted(PlaneKind::F64);
  bool is_complex = field.elem().is(ElemKind::Complex);
  Plane im = is_complex ? field.plane(1).converted(PlaneKind::F64) : Plane();
  std::span real_parts = re.elements<double>();
  std::span imaginary_parts = im.elements<double>();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    sites[i][0] = real_parts[i];
    sites[i][1] = is_complex ? imaginary_parts[i] : 0.0;
  }
}

Planes split_parts(std::span<const fftw_complex> sites, double divisor) {
  Planes parts;
  for (int part = 0; part < 2; ++part) parts.push_back(Plane::uninitialized<double>(sites.size()));
  std::span re = parts[0].writable<double>();
  std::span im = parts[1].writable<double>();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    re[i] = sites[i][0] / divisor;
    im[i] = sites[i][1] / divisor;
  }
  return parts;
}

Result<Value> fourier(const Call& call, Direction direction) {
  const ArrayData& field = *TRY(signal_of(call.name, call[0]));
  std::size_t count = field.count();
  if (count == 0) return field_like(field, Elem::complex(), {Plane(), Plane()});

  // FFTW stops the process when memory runs out. The result is as large again as the buffer.
  TRY(base::checked_size("this transform", {2, count}, sizeof(fftw_complex)));
  std::unique_ptr<fftw_complex[], void (*)(void*)> buffer(fftw_alloc_complex(count), fftw_free);
  if (!buffer) return base::fail("`{}`: there is no memory left for {} sites", call.name, count);

  std::span sites(buffer.get(), count);
  load_sites(field, sites);
  transform_in_place(sites.data(), field.shape(), direction);
  double divisor = direction == Direction::Inverse ? static_cast<double>(count) : 1.0;
  return field_like(field, Elem::complex(), split_parts(sites, divisor));
}

}  // namespace

Result<Value> dft(const Call& call) { return fourier(call, Direction::Forward); }
Result<Value> idft(const Call& call) { return fourier(call, Direction::Inverse); }

}  // namespace sorvel_eval::builtins::math
