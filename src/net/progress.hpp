#pragma once

// Progress of file downloads, as data for the front ends to show: the command line draws a line
// on a terminal, the window a bar. An action names its stage ("Downloading libraries"); the file
// downloads made while the stage lives count towards it. One stage at a time in the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brenmar::net::progress {

struct Snapshot {
    std::string stage;
    std::size_t files_done = 0;
    std::size_t files_total = 0;
    std::uint64_t bytes_done = 0;
    // The sum of the lengths the servers announced; complete only when total_known.
    std::uint64_t bytes_total = 0;
    bool total_known = false;
    std::chrono::steady_clock::duration elapsed{};

    // Bytes a second since the stage began; 0 before there is anything to go by: in the stage's
    // first second, or before its first byte.
    double rate() const;
    // Time to the end at that rate, when the total is known, the rate is not 0 and it comes to a
    // second or more.
    std::optional<std::chrono::seconds> left() const;
};

// Told when a stage begins and ends, on the thread of the action; in between the front end reads
// current() as often as it draws. begin and end must not log or block.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void begin(const std::string& stage) = 0;
    virtual void end() = 0;
};

// Installs the front end's observer (nullptr removes it). The observer must outlive its use.
void set_observer(Observer* observer);

// Marks a stage of an action from construction to destruction.
class Stage {
  public:
    explicit Stage(std::string name);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

// The stage in progress, or nullopt.
std::optional<Snapshot> current();

// Reports of the download code (net/client.cpp).
void file_started();
void file_length(std::uint64_t length); // at most once per file, when its length is announced
void received(std::uint64_t bytes);
void file_finished();

// "Downloading libraries 37/120  7.4/23.4 MiB  12.3 MiB/s  0:02 left": the stage, the files when
// there is more than one, the bytes, the rate and the time left when known. Sizes and rates below
// a MiB are in KiB ("37.5/212.0 KiB  80.2 KiB/s").
std::string describe(const Snapshot& snapshot);

// The same line in at most width characters: without the time left, then without the rate, then
// without the bytes, and at last cut short.
std::string describe(const Snapshot& snapshot, std::size_t width);

} // namespace brenmar::net::progress
