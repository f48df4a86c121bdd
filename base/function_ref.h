// A borrowed callable, for callbacks that are not kept.
#pragma once

#include <type_traits>
#include <utility>

namespace base {

template <class Signature>
class FunctionRef;

/// Never allocates. It must not outlive the callable, so use it as a parameter only.
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
           std::is_invocable_r_v<R, Callable&, Args...>)  //
      FunctionRef(Callable&& callable)
      : callable_(const_cast<void*>(reinterpret_cast<const void*>(&callable))),
        call_([](void* erased, Args... args) -> R {
          auto* typed = reinterpret_cast<std::remove_reference_t<Callable>*>(erased);
          return (*typed)(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  R (*call_)(void*, Args...);
};

}  // namespace base
