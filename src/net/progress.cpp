#include "net/progress.hpp"

#include "util/immortal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace brenmar::net::progress {

namespace {

struct State {
    std::mutex mutex; // guards stage, active, started and observer
    std::string stage;
    bool active = false;
    std::chrono::steady_clock::time_point started;
    Observer* observer = nullptr;
    // Atomics outside the mutex: current() reads them one after another, so a snapshot taken
    // during transfers may mix slightly different moments.
    std::atomic<std::size_t> files_done{0}, files_total{0}, unknown{0};
    std::atomic<std::uint64_t> bytes_done{0}, bytes_total{0};
};

State& state() { return util::immortal<State>(); }

constexpr double KIB = 1024.0, MIB = 1024.0 * 1024.0;

// Bytes in the unit of scale: KiB below a MiB, else MiB.
std::string in_unit(double bytes, double scale) { return fmt::format("{:.1f}", bytes / (scale < MIB ? KIB : MIB)); }
const char* unit(double scale) { return scale < MIB ? "KiB" : "MiB"; }

} // namespace

// In its first second a stage mostly waits for its first answers: a rate from then says little.
double Snapshot::rate() const {
    double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds >= 1.0 ? static_cast<double>(bytes_done) / seconds : 0.0;
}

std::optional<std::chrono::seconds> Snapshot::left() const {
    double r = rate();
    if (!total_known || r <= 0 || bytes_done > bytes_total) return std::nullopt;
    auto seconds = static_cast<long long>(static_cast<double>(bytes_total - bytes_done) / r + 0.5);
    if (seconds < 1) return std::nullopt;
    return std::chrono::seconds(seconds);
}

void set_observer(Observer* observer) {
    // begin and end are called under this same mutex, so once this returns the previous observer
    // is no longer being called.
    std::lock_guard lock(state().mutex);
    state().observer = observer;
}

Stage::Stage(std::string name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.files_done = 0;
    s.files_total = 0;
    s.unknown = 0;
    s.bytes_done = 0;
    s.bytes_total = 0;
    s.started = std::chrono::steady_clock::now();
    s.stage = std::move(name);
    s.active = true;
    // Called with the mutex held; an observer that called current() or set_observer() from here
    // would deadlock.
    if (s.observer) s.observer->begin(s.stage);
}

Stage::~Stage() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.active = false;
    if (s.observer) s.observer->end();
}

std::optional<Snapshot> current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.active) return std::nullopt;
    Snapshot snap;
    snap.stage = s.stage;
    snap.files_done = s.files_done;
    snap.files_total = s.files_total;
    snap.bytes_done = s.bytes_done;
    snap.bytes_total = s.bytes_total;
    // Known once every file has announced its length and none went without.
    snap.total_known = s.unknown == 0 && s.files_total > 0;
    snap.elapsed = std::chrono::steady_clock::now() - s.started;
    return snap;
}

// A file counts as of unknown length until its length is announced.
void file_started() {
    ++state().files_total;
    ++state().unknown;
}
void file_length(std::uint64_t length) {
    state().bytes_total += length;
    // A second announcement for one file would take this unsigned count below zero and wrap it. A
    // file that never announces a length keeps total_known false.
    --state().unknown;
}
void received(std::uint64_t bytes) { state().bytes_done += bytes; }
void file_finished() { ++state().files_done; }

namespace {

// The parts of the line, each with its leading separator.
struct Parts {
    std::string head, bytes, rate, left;
};

Parts parts_of(const Snapshot& s) {
    Parts p;
    p.head = s.stage;
    if (s.files_total > 1) p.head += fmt::format(" {}/{}", s.files_done, s.files_total);
    const auto done = static_cast<double>(s.bytes_done), total = static_cast<double>(s.bytes_total);
    // Done and total in the total's unit: "0.5/23.4 MiB", not "512.0 KiB/23.4 MiB".
    const double scale = s.total_known ? total : done;
    // Nothing to count yet: no "0.0 KiB".
    if (s.bytes_done == 0 && !s.total_known) return p;
    p.bytes = "  " + in_unit(done, scale) + (s.total_known ? "/" + in_unit(total, scale) : "") + " " + unit(scale);
    if (double r = s.rate(); r > 0) p.rate = fmt::format("  {} {}/s", in_unit(r, r), unit(r));
    if (auto left = s.left()) p.left = fmt::format("  {}:{:02} left", left->count() / 60, left->count() % 60);
    return p;
}

} // namespace

std::string describe(const Snapshot& s) {
    Parts p = parts_of(s);
    return p.head + p.bytes + p.rate + p.left;
}

std::string describe(const Snapshot& s, std::size_t width) {
    Parts p = parts_of(s);
    // Each pass measures the line before dropping a part, so the last drop, of the bytes, is
    // followed by the cut below, which leaves a head that fits whole.
    for (std::string* dropped : {&p.left, &p.rate, &p.bytes}) {
        std::string text = p.head + p.bytes + p.rate + p.left;
        if (text.size() <= width) return text;
        dropped->clear();
    }
    // The stage is plain text of our own, one byte a character.
    return p.head.substr(0, width);
}

} // namespace brenmar::net::progress
