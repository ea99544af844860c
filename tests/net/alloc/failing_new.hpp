#pragma once

// Allocation failure on demand, for the program that links failing_new.cpp (and no other): its
// operator new fails the next allocations of one thread, as they fail when memory runs out.

namespace brenmar::test {

// The next count allocations through operator new on the calling thread throw std::bad_alloc.
void fail_next_allocations(int count) noexcept;

} // namespace brenmar::test
