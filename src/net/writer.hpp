#pragma once

// The file system work of downloads (folders, the temporary file, its writes, the rename) runs on
// one writer thread, in the order it was handed over, so the driver threads go back to the
// network at once; what a job needs done to its data before (summing a body) runs on a checking
// thread ahead of it, at the same time as the writes before. The data handed over and not yet
// written stays within a small budget: past it, handing over waits for the writer, so a disk
// slower than the network holds the transfers back instead of filling memory.

#include <cstddef>
#include <functional>

namespace brenmar::net::writer {

// Data handed over and not yet written, half of it before the checks and half between them and the
// writes; past this, post() waits. Eight of the batches' buffers (batch.cpp): enough slack for a
// large download to keep the network's pace when the writer thread is not scheduled for a moment,
// as on a busy machine. Half of it saves half a megabyte at every peak, but side by side a 300 MiB
// jar then took 4% longer whenever the load was above 9, and as long below.
inline constexpr std::size_t BUDGET = std::size_t{1} << 20;

// Runs job on the writer thread after every job handed over before it; bytes is the amount of
// data it carries. Blocks while the jobs not yet run carry more than BUDGET. Once the writer has
// stopped (or when it has no thread), the job runs on the caller's thread. The job must not throw.
void post(std::function<void()> job, std::size_t bytes);
// The same, with check run first on the checking thread, after every check handed over before it
// (on the caller's thread when there is none). Neither may throw.
void post(std::function<void()> check, std::function<void()> job, std::size_t bytes);

// Returns once every job handed over before the call has run.
void drain();

// Runs the jobs handed over so far, then ends the writer thread and waits for it.
void stop();

} // namespace brenmar::net::writer
