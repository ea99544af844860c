// The replaceable global allocation functions, over malloc and free as libstdc++'s own are, with
// a count of failures to come for each thread. Every form that allocates or frees with malloc is
// replaced, so that a sanitizer sees one allocator on both sides; the aligned forms stay its own.

#include "net/alloc/failing_new.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local int failures_left = 0;

void* allocate(std::size_t size) {
    if (failures_left > 0) {
        --failures_left;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

namespace brenmar::test {

void fail_next_allocations(int count) noexcept { failures_left = count; }

} // namespace brenmar::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
