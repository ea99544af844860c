#pragma once

// The file system work of downloads (folders, the temporary file, its writes, the rename) runs on
// one writer thread, in the order it was handed over, so the thread that drives the transfers
// goes back to the network at once. When the writer falls behind by more than a set amount of
// data, handing over waits, as a write to a slow disk would.

#include <cstddef>
#include <functional>

namespace brenmar::net::writer {

// Runs job on the writer thread after every job handed over before it; bytes is the amount of
// data it carries. Blocks while the jobs not yet run carry more than the limit. The job must not
// throw.
void post(std::function<void()> job, std::size_t bytes);

// Returns once every job handed over before the call has run.
void drain();

} // namespace brenmar::net::writer
