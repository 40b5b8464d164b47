// A reference to something callable, as a parameter that a function calls
// while it runs: no allocation, no copy of the callable, one indirect call.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zul {

template <typename Signature>
class function_ref;

// Refers to a callable it does not own, which must outlive every call made
// through the reference: a lambda written in the call that takes it, or a
// named object. Empty when default-constructed; calling an empty one is a
// fault, so callers that allow none test it first.
template <typename R, typename... Args>
class function_ref<R(Args...)> {
 public:
  function_ref() noexcept = default;

  // A function, or nothing when `function` is null.
  function_ref(R (*function)(Args...)) noexcept {
    if (!function) return;
    target_.function = reinterpret_cast<void (*)()>(function);
    call_ = [](target to, Args... args) -> R {
      return reinterpret_cast<R (*)(Args...)>(to.function)(std::forward<Args>(args)...);
    };
  }

  // A callable object, referred to where it stands.
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, function_ref> &&
                                        !std::is_pointer_v<std::decay_t<F>> &&
                                        std::is_invocable_r_v<R, F&, Args...>>>
  function_ref(F&& callable) noexcept {
    using object = std::remove_reference_t<F>;
    target_.object = std::addressof(callable);
    call_ = [](target to, Args... args) -> R {
      return (*static_cast<object*>(const_cast<void*>(to.object)))(std::forward<Args>(args)...);
    };
  }

  // The member function `Method` of `object`.
  template <auto Method, typename T>
  static function_ref member(T& object) noexcept {
    function_ref bound;
    bound.target_.object = std::addressof(object);
    bound.call_ = [](target to, Args... args) -> R {
      return (static_cast<T*>(const_cast<void*>(to.object))->*Method)(std::forward<Args>(args)...);
    };
    return bound;
  }

  explicit operator bool() const noexcept { return call_ != nullptr; }

  R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  // An object and a function may not share one pointer type.
  union target {
    const void* object;
    void (*function)();
  };

  target target_{nullptr};
  R (*call_)(target, Args...) = nullptr;
};

}  // namespace zul
