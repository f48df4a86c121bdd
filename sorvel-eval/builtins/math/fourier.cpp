#include "sorvel-eval/builtins/math/fourier.h"

#include <fftw3.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/checked.h"
#include "sorvel-eval/arith/plane_loops.h"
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

/// Where the sites of a box lie in the working buffer. The strides are padded, since one that is a
/// power of two maps a whole column to a few cache sets and makes the transform ten times slower.
class Layout {
 public:
  /// `shape` holds at least one site.
  explicit Layout(const Shape& shape) {
    constexpr std::ptrdiff_t cache_line = 64 / sizeof(fftw_complex);
    std::ptrdiff_t stride = 1;
    for (std::size_t axis = shape.size(); axis-- > 0;) {
      auto length = static_cast<std::ptrdiff_t>(shape[axis]);
      if (length == 1) continue;
      if (stride % (16 * cache_line) == 0) stride += cache_line;
      axes_.insert(axes_.begin(), {length, stride, stride});
      stride *= length;
    }
    size_ = static_cast<std::size_t>(stride);
  }

  /// Those of two sites or more, the slowest first.
  std::span<const fftw_iodim64> axes() const { return axes_; }
  std::size_t size() const { return size_; }

  /// Calls `visit(site, position in the buffer)` for every site.
  template <class Visit>
  void each_site(Visit visit) const {
    std::size_t site = 0;
    walk(axes(), 0, site, visit);
  }

 private:
  template <class Visit>
  static void walk(std::span<const fftw_iodim64> axes, std::size_t origin, std::size_t& site,
                   Visit visit) {
    std::size_t length = axes.empty() ? 1 : axes.front().n;
    if (axes.size() > 1) {
      for (std::size_t i = 0; i < length; ++i) {
        walk(axes.subspan(1), origin + i * axes.front().is, site, visit);
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) visit(site + i, origin + i);
      site += length;
    }
  }

  std::vector<fftw_iodim64> axes_;
  std::size_t size_;
};

/// Of FFTW, only the running of a plan is safe on several threads.
std::mutex planner_mutex;

void transform_in_place(fftw_complex* buffer, const Layout& layout, Direction direction) {
  std::span axes = layout.axes();
  // An estimated plan, unlike a measured one, rounds the same way on every run.
  std::unique_lock lock(planner_mutex);
  fftw_plan plan = fftw_plan_guru64_dft(static_cast<int>(axes.size()), axes.data(), 0, nullptr,
                                        buffer, buffer, static_cast<int>(direction), FFTW_ESTIMATE);
  if (!plan) base::unreachable("FFTW plans a complex transform of any shape");
  lock.unlock();
  fftw_execute(plan);
  lock.lock();
  fftw_destroy_plan(plan);
}

void load_sites(const ArrayData& field, const Layout& layout, fftw_complex* buffer) {
  Planes parts = eval::arith::loops::planes_as(field, PlaneKind::F64);
  const double* re = parts[0].elements<double>().data();
  const double* im = parts.size() > 1 ? parts[1].elements<double>().data() : nullptr;
  layout.each_site([=](std::size_t site, std::size_t at) {
    buffer[at][0] = re[site];
    buffer[at][1] = im ? im[site] : 0.0;
  });
}

Planes split_parts(const fftw_complex* buffer, const Layout& layout, std::size_t count,
                   double divisor) {
  Planes parts;
  for (int part = 0; part < 2; ++part) parts.push_back(Plane::uninitialized<double>(count));
  double* re = parts[0].writable<double>().data();
  double* im = parts[1].writable<double>().data();
  layout.each_site([=](std::size_t site, std::size_t at) {
    re[site] = buffer[at][0] / divisor;
    im[site] = buffer[at][1] / divisor;
  });
  return parts;
}

Result<Value> fourier(const BuiltinCall& call, Direction direction) {
  const ArrayData& field = *TRY(signal_of(call.name, call[0]));
  std::size_t count = field.count();
  if (count == 0) return field_like(field, Elem::complex(), {Plane(), Plane()});

  // FFTW stops the process when memory runs out. The result is as large again as the buffer.
  Layout layout(field.shape());
  TRY(base::checked_size("this transform", {2, layout.size()}, sizeof(fftw_complex)));
  std::unique_ptr<fftw_complex[], void (*)(void*)> buffer(fftw_alloc_complex(layout.size()),
                                                          fftw_free);
  if (!buffer) return base::fail("`{}`: there is no memory left for {} sites", call.name, count);

  load_sites(field, layout, buffer.get());
  transform_in_place(buffer.get(), layout, direction);
  double divisor = direction == Direction::Inverse ? static_cast<double>(count) : 1.0;
  return field_like(field, Elem::complex(), split_parts(buffer.get(), layout, count, divisor));
}

}  // namespace

Result<Value> dft(const BuiltinCall& call) { return fourier(call, Direction::Forward); }
Result<Value> idft(const BuiltinCall& call) { return fourier(call, Direction::Inverse); }

}  // namespace sorvel_eval::builtins::math
