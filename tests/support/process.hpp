#pragma once

// Runs a program (by default the built installer) as a separate process: arguments, environment
// overrides, a working directory; captures standard output, standard error and the exit status.
// Also runs the tools the tests check results with (unzip, jar, xclip) and splits their output.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::test {

// Environment changes on top of the test's own environment; nullopt removes the variable, and a
// later change of a name wins over an earlier one.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessOptions {
    // Arguments after the program name.
    std::vector<std::string> args;
    // Environment changes for the child.
    EnvOverrides env;
    // Working directory of the child; empty keeps the test's own.
    std::filesystem::path cwd;
    // Standard output goes to this file instead of being captured (e.g. "/dev/full").
    std::optional<std::filesystem::path> stdout_path;
    // Standard output is a pipe whose reading end is already closed: writes fail with EPIPE.
    bool stdout_closed = false;
    // Standard output is not open at all in the child.
    bool stdout_missing = false;
    // Standard error is a pipe whose reading end is already closed (err stays empty).
    bool stderr_closed = false;
    // Standard error is not open at all in the child (err stays empty).
    bool stderr_missing = false;
    // Called on a thread of its own once the child has started, with its process id (to signal it,
    // say); run_process returns only after it has returned.
    std::function<void(pid_t)> while_running;
    // The program to start; argv[0] is this path as given.
    std::filesystem::path program = BRENMAR_BINARY;
    // A bound on the whole run: a child still running after this long is killed, timed_out is set
    // and the test fails naming the command.
    std::chrono::seconds timeout{10};
};

struct ProcessResult {
    // The exit status when the child exited, or -1 when a signal ended it.
    int status = -1;
    // The signal that ended the child, or 0.
    int signal = 0;
    bool timed_out = false;
    // The child's peak resident memory (its own, not its children's), in KiB.
    long peak_rss_kib = 0;
    std::string out;
    std::string err;
};

// Starts the program with posix_spawn (no shell), standard input from /dev/null, and waits for it.
// Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const ProcessOptions& options);

struct ToolResult {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    std::string out; // standard output and standard error together
};

// Starts argv[0], found on PATH, with the other arguments, in cwd (empty: the test's own folder)
// and waits for it as run_process does.
ToolResult run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// The test's own environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const EnvOverrides& overrides);

// Pointers to the texts, then the null pointer, as posix_spawn takes argv and envp; they point
// into texts, which must outlive them.
std::vector<char*> pointers(std::vector<std::string>& texts);

// The id of a child that has already ended and been reaped: no process holds it now, as in the
// name of a temporary file a dead run left behind.
pid_t dead_pid();

// The lines of a program's output, without their line breaks; the last one may lack its break.
std::vector<std::string> lines(const std::string& output);

} // namespace brenmar::test
