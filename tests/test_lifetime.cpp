// How runs end: a run that fails, or is interrupted, while requests it started early are still in
// flight ends by its exit status, never by a signal. Over HTTPS the TLS library's state is torn down
// by the exit handlers, so a driver thread still inside a handshake then would crash the process;
// each path is run many times, several at once, to give such a race its chance.

#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brenmar {
namespace {

namespace fs = std::filesystem;
using test::MetadataWorld;

constexpr int RUNS = 25;
constexpr int PARALLEL = 8;

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Changes to the world before the runs.
    void (*prepare)(MetadataWorld&);
    // SIGINT this long after the start (0: none).
    std::chrono::milliseconds interrupt_after{0};
};

// Whether the process has a handler for SIGINT (its SigCgt mask in /proc).
bool catches_sigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

void serve_404(MetadataWorld& world, const std::string& path) {
    world.server().serve(path, "<html>Not Found</html>", "text/html", 404);
}

// A library whose body never comes within the run: the run is downloading when the signal comes.
void hold_libraries(MetadataWorld& world) {
    auto gate = std::make_shared<test::Gate>();
    const std::string jar = world.library_jar("net.fabricmc:fabric-loader:0.16.0");
    world.server().handle("/maven/" + MetadataWorld::maven_path("net.fabricmc:fabric-loader:0.16.0"),
                          [gate, jar](const httplib::Request&, httplib::Response& res) {
                              res.set_content_provider(
                                  jar.size(), "application/java-archive",
                                  [gate, jar](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(jar.data(), 16);
                                      gate->pass(std::chrono::seconds(3));
                                      return false;
                                  });
                          });
}

const std::vector<ExitCase>& exit_cases() {
    static const std::vector<ExitCase> cases = {
        {"UnknownVersion", {"client", "-m", "1.20.2"}, 1, nullptr},
        {"ServerOnlyVersionForTheClient", {"client", "-m", "a0.2.8"}, 1, nullptr},
        {"UnknownLoaderVersion", {"server", "-m", "1.20.1", "--loader-version", "0.0.1"}, 1, nullptr},
        {"ProfileNotFound",
         {"client", "-m", "1.20.1", "--loader-version", "0.16.0", "-p", "false"},
         1,
         [](MetadataWorld& w) { serve_404(w, "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/profile/json"); }},
        {"LibraryNotFound",
         {"server", "-m", "1.20.1", "--loader-version", "0.16.0"},
         1,
         [](MetadataWorld& w) {
             serve_404(w, "/maven/" + MetadataWorld::maven_path("net.fabricmc:fabric-loader:0.16.0"));
         }},
        {"LoaderListFails",
         {"server", "-m", "1.20.1"},
         1,
         [](MetadataWorld& w) { w.server().serve("/meta/v3/versions/quilt-loader", "{", "application/json", 500); }},
        {"InterruptedDuringDownloads",
         {"server", "-m", "1.20.1", "--loader-version", "0.16.0"},
         130,
         hold_libraries,
         std::chrono::milliseconds(150)},
    };
    return cases;
}

class RunEnds : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunEnds, OverHttpsByItsExitStatusEveryTime) {
    const ExitCase& c = GetParam();
    MetadataWorld world(MetadataWorld::Transport::Https);
    if (c.prepare) c.prepare(world);
    test::TempDir tmp;

    auto one_run = [&](int i) {
        fs::path dir = tmp.path() / std::to_string(i);
        fs::create_directories(dir / "home" / ".minecraft");
        auto args = c.args;
        args.insert(args.end(), {"-d", (dir / "target").string()});
        auto options = test::installer_options(world, dir / "home", dir, args);
        options.timeout = std::chrono::seconds(30);
        if (c.interrupt_after.count() > 0) {
            // Spread over the run, so the signal meets it at different points.
            auto after = c.interrupt_after * (1 + i % 4);
            options.while_running = [after](pid_t pid) {
                // Counted from when the program catches SIGINT: before that the signal would end
                // it as it ends any program that has not started yet.
                EXPECT_TRUE(test::eventually([&] { return catches_sigint(pid); }, std::chrono::seconds(10)));
                std::this_thread::sleep_for(after);
                ::kill(pid, SIGINT);
            };
        }
        return test::run_process(options);
    };

    for (int start = 0; start < RUNS; start += PARALLEL) {
        std::vector<std::future<test::ProcessResult>> batch;
        for (int i = start; i < std::min(RUNS, start + PARALLEL); ++i)
            batch.push_back(std::async(std::launch::async, one_run, i));
        for (auto& f : batch) {
            auto r = f.get();
            ASSERT_FALSE(r.timed_out) << r.err;
            ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << ": " << strsignal(r.signal) << "\n" << r.err;
            ASSERT_EQ(r.status, c.status) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RunEnds, ::testing::ValuesIn(exit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brenmar
