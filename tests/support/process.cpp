/*
 * Starts a child process with posix_spawn, drains its two output pipes with poll, then waits for
 * its exit, all against one deadline. run_process is the centre: environment_with and pointers
 * build its argv and envp, and run_tool turns a program name into a path before going through it.
 * Beside the child, one thread samples its memory and a second may run the caller's callback;
 * local guard objects join them when run_process leaves. The parent must close its own write ends
 * straight after the spawn, since otherwise the end of the output would never be seen.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brenmar::test {

namespace {

// Owns one descriptor, -1 meaning none. Copying is deleted so that a descriptor is closed once,
// and reset may be called again harmlessly.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps both ends out of any program started meanwhile, which could
        // otherwise hold a write end open and delay end-of-file. The dup2 actions give the child
        // copies on 1 and 2 without that flag.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        read.fd = fds[0];
        write.fd = fds[1];
    }
};

// The posix_spawn family returns its error number instead of setting errno, so rc itself goes to
// strerror.
void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

std::string command_line(const ProcessOptions& options) {
    std::string text = options.program.string();
    for (const auto& a : options.args)
        text += " " + a;
    return text;
}

} // namespace

// The map holds one entry per name, so an override replaces the inherited value, and a removed
// name stays as nullopt until the last loop skips it. With A=1 inherited, the overrides {A,
// nullopt} then {A, "2"} give A=2.
std::vector<std::string> environment_with(const EnvOverrides& overrides) {
    std::map<std::string, std::optional<std::string>> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Only the first '=' separates: "X=a=b" is the name X with the value "a=b".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides)
        vars[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : vars)
        if (value) result.push_back(name + "=" + *value);
    return result;
}

// Adding to texts afterwards may move the strings and leave these pointers dangling, so build the
// list completely first.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& t : texts)
        result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

ProcessResult run_process(const ProcessOptions& options) {
    Pipe out, err;
    // Closed before the spawn, so even the child's first write finds no reader. SIGPIPE is back at
    // its default in the child, which therefore dies of it unless it ignores or handles the
    // signal.
    if (options.stdout_closed) out.read.reset();
    if (options.stderr_closed || options.stderr_missing) err.read.reset();

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen stdin");
    if (options.stdout_missing) {
        check(posix_spawn_file_actions_addclose(&actions, 1), "close stdout");
    } else if (options.stdout_path) {
        check(posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                               0644),
              "addopen stdout");
    } else {
        check(posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1), "dup2 stdout");
    }
    if (options.stderr_missing)
        check(posix_spawn_file_actions_addclose(&actions, 2), "close stderr");
    else
        check(posix_spawn_file_actions_adddup2(&actions, err.write.fd, 2), "dup2 stderr");
    // Actions run in the order they were added: a relative stdout_path is opened from the test's
    // own folder, while a relative program path is looked up after this change of folder.
    if (!options.cwd.empty()) check(posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str()), "addchdir");

    // The child starts with default signal handling whatever the test process changed.
    posix_spawnattr_t attr;
    check(posix_spawnattr_init(&attr), "posix_spawnattr_init");
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { posix_spawnattr_destroy(a); }
    } attr_guard{&attr};
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attr, &all), "setsigdefault");
    check(posix_spawnattr_setsigmask(&attr, &none), "setsigmask");
    // Without these flags the two sets above are disregarded. Ignored signals and the blocked mask
    // survive exec, so a SIGXFSZ ignored by the test process would stay ignored in the child.
    check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "setflags");

    std::vector<std::string> argv_texts{options.program.string()};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = environment_with(options.env);
    auto envp = pointers(env_texts);

    pid_t pid = 0;
    check(posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data()), "posix_spawn");
    out.write.reset();
    err.write.reset();
    // Nothing writes to this pipe when standard output goes elsewhere; closing it takes it out of
    // the poll loop and leaves result.out empty.
    if (options.stdout_path || options.stdout_missing) out.read.reset();
    std::thread watcher;
    if (options.while_running) watcher = std::thread(options.while_running, pid);
    // Destroying a joinable std::thread terminates the process, so this joins on exceptions too.
    // It is declared after watcher and thus runs first.
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{watcher};

    ProcessResult result;
    // The child's own peak, read from its memory's high-water mark while it runs. Its rusage
    // would not do: posix_spawn starts it in our memory, whose peak it then carries.
    std::atomic<bool> reaped{false};
    std::atomic<long> peak{0};
    // Reads the status file about every 5 ms. The offset 6 skips "VmHWM:" and atol skips the
    // blanks, so "VmHWM:   1234 kB" gives 1234. Only this thread writes peak, so the separate load
    // and store lose nothing; a child that ends before the first sample leaves 0.
    std::thread sampler([&, status = "/proc/" + std::to_string(pid) + "/status"] {
        while (!reaped) {
            std::ifstream in(status);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("VmHWM:")) peak = std::max(peak.load(), std::atol(line.c_str() + 6));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The flag has to be set before the join, or the sampler would loop on and the join would
    // never return.
    struct StopSampler {
        std::atomic<bool>& reaped;
        std::thread& t;
        ~StopSampler() {
            reaped = true;
            if (t.joinable()) t.join();
        }
    } stop_sampler{reaped, sampler};
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (out.read.fd >= 0 || err.read.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to 0 and counts as timed out. Output read so far
        // is kept.
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors and reports 0 events for them, so a closed end can keep
        // its slot.
        pollfd fds[2] = {{out.read.fd, POLLIN, 0}, {err.read.fd, POLLIN, 0}};
        // At most one second per wait: 10000 ms left waits 1000, 250 ms left waits 250. The cap
        // also keeps the cast within int.
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::kill(pid, SIGKILL);
            break;
        }
        Fd* ends[2] = {&out.read, &err.read};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            // poll has reported data, a hang-up or an error here, so this read does not wait. 0
            // means that no writer is left, which includes descendants of the child that inherited
            // the pipe.
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0)
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                ends[i]->reset();
        }
    }

    // A child may close its output and still run on.
    int wstatus = 0;
    for (pid_t done = 0; done != pid;) {
        // Seen exited, not yet reaped: the sampler stops before the id can be given to another.
        siginfo_t info{};
        // WNOWAIT leaves the exited child as a zombie, which keeps its id taken. info starts
        // zeroed because WNOHANG also returns 0 when nothing has exited, and si_pid tells the two
        // apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            reaped = true;
            if (sampler.joinable()) sampler.join();
        }
        // After a kill it is enough to block here; otherwise 0 means still running, and the loop
        // goes on to check the deadline.
        done = ::waitpid(pid, &wstatus, result.timed_out ? 0 : WNOHANG);
        if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        if (done != 0) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // ADD_FAILURE does not end the test function, so the caller still receives the result.
    if (result.timed_out)
        ADD_FAILURE() << command_line(options) << " did not end within " << options.timeout.count() << " s; killed";
    result.peak_rss_kib = peak;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

// argv must not be empty. posix_spawn does not search PATH, so the search is done here and the
// first executable match wins; a name with a slash is used as given, and one not found stays bare.
ToolResult run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    const std::string& program = argv.front();
    std::filesystem::path resolved = program;
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        // "<=" lets a trailing empty element count: "/a:" tries "/a" at 0, then an empty folder at
        // 3, which leaves the bare program name, relative to the current folder.
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
            if (access(candidate.c_str(), X_OK) == 0) {
                resolved = candidate;
                break;
            }
            start = end + 1;
        }
    }
    ProcessOptions options;
    options.program = resolved;
    options.args.assign(argv.begin() + 1, argv.end());
    options.cwd = cwd;
    ProcessResult r = run_process(options);
    // Standard error follows all of standard output, not in the order the tool wrote them.
    return {r.status, r.out + r.err};
}

pid_t dead_pid() {
    pid_t pid = fork();
    // _exit keeps the forked copy from running the test process's exit handlers or flushing its
    // buffered output a second time.
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// "a\nb" and "a\nb\n" both give a and b; empty lines in between are kept, and empty output gives
// no lines.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        out.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace brenmar::test
