#pragma once

// A fetch started now whose result is taken later: documents a run will need are requested as soon
// as their URLs are known, and each is read where the run comes to it. A failure is kept and thrown
// by get(), so errors surface in the order the run reads the documents, not the order in which
// they came off the wire.

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace brenmar::net {

template <class T> class Pending {
  public:
    Pending() = default;
    explicit Pending(std::shared_future<T> future) : future_(std::move(future)) {}

    // A result that is the failure e from the start.
    static Pending failed(std::exception_ptr e) {
        std::promise<T> promise;
        promise.set_exception(std::move(e));
        return Pending(promise.get_future().share());
    }

    // Waits for the result; throws what the fetch failed with.
    const T& get() const { return future_.get(); }

    // Waits for the result; true when there is one. Never throws.
    bool ok() const {
        try {
            future_.get();
            return true;
        } catch (...) {
            return false;
        }
    }

    // f(result), computed by the first get() on its thread; a failure passes through unchanged.
    template <class F> auto then(F f) const -> Pending<std::invoke_result_t<F, const T&>> {
        using R = std::invoke_result_t<F, const T&>;
        return Pending<R>(std::async(std::launch::deferred, [source = future_, f = std::move(f)]() -> R {
                              return f(source.get());
                          }).share());
    }

  private:
    std::shared_future<T> future_;
};

} // namespace brenmar::net
