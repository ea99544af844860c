// The outcome of whole runs of the real program against the fixture world, as a script sees it:
// exit statuses, interruptions, stale temporary files, concurrent runs, closed streams.

#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using brenmar::net::meta::LoaderType;
using brenmar::test::dead_pid;
using brenmar::test::ERROR_PREFIX;
using brenmar::test::eventually;
using brenmar::test::Gate;
using brenmar::test::MetadataWorld;
using brenmar::test::ProcessOptions;
using brenmar::test::ProcessResult;
using brenmar::test::temporary_files;

const std::string FABRIC_LOADER = "net.fabricmc:fabric-loader:0.16.1-beta.1";

class Outcomes : public brenmar::test::InstallerRun {};

TEST_F(Outcomes, FailedRunsExitWith1AndEndWithTheErrorLine) {
    struct Case {
        std::vector<std::string> args;
        bool stdout_missing;
        std::string error;
        std::string hint = {}; // the line just before the error line, when there is one
        std::string meta_url = {};
    };
    const Case cases[] = {
        {{"client", "-m", "1.20", "-p", "false"},
         false,
         "Could not find Minecraft version 1.20 among supported versions!",
         "hint: the closest known: 1.20.1; see `brenmar-installer game-versions --show-snapshots "
         "--show-historical`"},
        // A line break in the value cannot split the error line.
        {{"mmc", "-m", "1.20\n1"},
         false,
         "Could not find Minecraft version 1.20\\x0a1 among supported versions!\n",
         "hint: the closest known: 1.20.1; see `brenmar-installer game-versions --show-snapshots "
         "--show-historical`"},
        {{"server", "-m", "1.20.1", "--loader-version", "0.16"},
         false,
         "Could not find loader version: 0.16",
         "hint: the closest known: 0.16.0; see `brenmar-installer loader-versions --show-betas --loader-type fabric`"},
        // No standard output at all: the listing fails instead of going somewhere else.
        {{"game-versions"}, true, "I/O error: writing \"stdout\": Bad file descriptor (os error 9)"},
        {{"loader-versions"},
         false,
         "could not connect to 127.0.0.1:1 (connection refused) while fetching "
         "http://127.0.0.1:1/v3/versions/fabric-loader",
         "hint: Check your network connection or proxy settings (HTTPS_PROXY)",
         "http://127.0.0.1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto o = options(c.args);
        o.stdout_missing = c.stdout_missing;
        if (!c.meta_url.empty()) o.env.emplace_back("BRENMAR_META_URL", c.meta_url);
        auto r = installer(o);
        EXPECT_EQ(r.status, 1);
        auto last = r.err.rfind(ERROR_PREFIX);
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(last).find(ERROR_PREFIX + c.error), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
        auto before = r.err.rfind('\n', last - 2);
        std::string previous = r.err.substr(before + 1, last - before - 2);
        if (c.hint.empty())
            EXPECT_EQ(previous.find("hint:"), std::string::npos) << previous;
        else
            EXPECT_EQ(previous, c.hint);
    }
}

// A libcurl that cannot be used leaves no HTTP client: the run ends with the message and status 1,
// as a failure, not as a crash. Any other shared object stands in for it.
TEST_F(Outcomes, AnHttpClientThatCannotBeBuiltEndsTheRunWithStatus1) {
    const fs::path fake = tmp.path() / "lib";
    fs::create_directories(fake);
    fs::copy_file(BRENMAR_SLOW_SIGACTION, fake / "libcurl.so.4");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"game-versions"}, {"server", "-m", "1.20.1", "-d", "srv"}}) {
        SCOPED_TRACE(args.front());
        auto o = options(args);
        o.env.emplace_back("LD_LIBRARY_PATH", fake.string());
        auto r = installer(o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, testing::EndsWith("src/net/mod: cannot build the HTTP client: libcurl.so.4 lacks "
                                             "curl_easy_init\n"));
        EXPECT_THAT(temporary_files(tmp.path()), testing::IsEmpty());
    }
}

TEST_F(Outcomes, SignalsEndTheRunWithoutLeavingTemporaryFiles) {
    struct Case {
        int signal;
        std::vector<std::string> args;
        std::string held; // the request that is held while the signal comes
        std::string body;
        std::size_t head;    // bytes of the body sent before holding
        fs::path partial_in; // a temporary file must have appeared here before the signal
        fs::path never;      // no file may be left under this final name
    };
    const fs::path srv = tmp.path() / "srv";
    const std::string loader_path = "/maven/" + MetadataWorld::maven_path(FABRIC_LOADER);
    const std::string loader_jar = world.library_jar(FABRIC_LOADER);
    const fs::path loader_file = srv / "libraries" / MetadataWorld::maven_path(FABRIC_LOADER);
    const fs::path instances = tmp.path() / "instances";
    const Case cases[] = {
        {SIGINT,
         {"server", "-m", "1.20.1", "-d", srv.string()},
         loader_path,
         loader_jar,
         100,
         loader_file.parent_path(),
         loader_file},
        {SIGTERM,
         {"server", "-m", "1.20.1", "-d", srv.string()},
         loader_path,
         loader_jar,
         100,
         loader_file.parent_path(),
         loader_file},
        // The instance zip is made after the last fetch: nothing may stand under its name.
        {SIGHUP,
         {"mmc", "-m", "1.20.1", "-d", instances.string()},
         "/meta/v3/versions/libraries/1.20.1",
         "",
         0,
         {},
         instances / "Brenmar-1.20.1.zip"},
        // The instance folder under way goes with the rest.
        {SIGINT,
         {"mmc", "-m", "1.20.1", "-d", instances.string(), "-z", "false"},
         "/meta/v3/versions/libraries/1.20.1",
         "",
         0,
         instances,
         instances / "Brenmar-1.20.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        fs::remove_all(srv);
        fs::remove_all(instances);
        fs::create_directories(instances);
        std::string body = c.body.empty() ? std::string("[]") : c.body;
        auto gate = hold(c.held, body, c.head);
        auto o = options(c.args);
        o.while_running = [&](pid_t pid) {
            bool arrived = gate->wait_arrivals(1);
            EXPECT_TRUE(arrived) << "the held request never came";
            if (arrived && !c.partial_in.empty()) {
                EXPECT_TRUE(eventually([&] {
                    return fs::exists(c.partial_in) && !temporary_files(c.partial_in).empty();
                })) << "no temporary file appeared in "
                    << c.partial_in;
            }
            ::kill(pid, c.signal);
        };
        auto r = installer(o);
        gate->open();
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_TRUE(r.err.ends_with("Interrupted\n")) << r.err;
        EXPECT_THAT(temporary_files(tmp.path()), testing::IsEmpty());
        EXPECT_FALSE(fs::exists(c.never));
    }
}

// Whether the main thread of the process blocks SIGINT (its SigBlk mask in /proc), as the program
// does from the moment it starts setting up its signal handling.
bool blocks_sigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// A signal that comes while the program sets up its handling of signals (held there for a moment
// by a preloaded sigaction) ends the run as an interruption, never by the signal's default action.
TEST_F(Outcomes, ASignalWhileHandlingIsSetUpEndsTheRunAsInterrupted) {
    auto gate = hold("/mirror/mc-versions/version_manifest.json", "{}", 0);
    auto o = options({"game-versions"});
    o.env.emplace_back("LD_PRELOAD", BRENMAR_SLOW_SIGACTION);
    o.env.emplace_back("SLOW_SIGACTION_MS", "300");
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    o.while_running = [](pid_t pid) {
        EXPECT_TRUE(
            eventually([&] { return blocks_sigint(pid); }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
        ::kill(pid, SIGINT);
    };
    auto r = installer(o);
    gate->open();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_TRUE(r.err.ends_with("Interrupted\n")) << r.err;
}

TEST_F(Outcomes, StaleTemporaryFilesOfEndedRunsAreRemoved) {
    const fs::path srv = tmp.path() / "srv";
    const fs::path folder = (srv / "libraries" / MetadataWorld::maven_path(FABRIC_LOADER)).parent_path();
    const std::string jar = fs::path(MetadataWorld::maven_path(FABRIC_LOADER)).filename().string();
    fs::create_directories(folder);
    const pid_t gone = dead_pid(), alive = getpid();
    const std::string dead = std::to_string(gone);
    struct Case {
        fs::path where;
        std::string name;
        bool kept;
        bool folder = false;  // a folder with files, a subfolder and a link to outside in it
        bool nobodys = false; // made by another user
    };
    const Case cases[] = {
        {folder, "." + jar + ".tmp-" + dead + "-0", false},
        {folder, "." + jar + ".part-" + dead + "-3", false}, // the name earlier versions used
        {folder, "." + jar + ".tmp-" + std::to_string(alive) + "-0", true},
        {folder, "." + jar + "x.tmp-" + dead + "-0", false}, // another target's, in a folder written to
        {folder, "." + jar + ".tmp-" + dead, true},          // not of that form
        {folder, "." + jar + ".tmp-" + dead + "-0x", true},  // nor this
        // A download of server.jar cut short, in a run that does not write server.jar.
        {srv, ".server.jar.tmp-" + dead + "-7", false},
        // A folder instance or version folder cut short.
        {srv, ".Brenmar-1.20.1.tmp-" + dead + "-2", false, true},
        {srv, ".launcher_profiles.json.tmp-" + dead + "-1", true, false, true},
    };
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    brenmar::test::write_file(outside / "keep", "keep");
    for (const auto& c : cases) {
        const fs::path path = c.where / c.name;
        if (c.folder) {
            fs::create_directories(path / "patches");
            brenmar::test::write_file(path / "instance.cfg", "half");
            brenmar::test::write_file(path / "patches" / "a.json", "half");
            fs::create_directory_symlink(outside, path / "patches" / "out");
        } else {
            brenmar::test::write_file(path, "left over");
        }
        if (c.nobodys) {
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
        }
    }
    auto r = installer(options({"server", "-m", "1.20.1", "-d", srv.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.where / c.name), c.kept) << c.name;
    EXPECT_EQ(brenmar::test::read_file(outside / "keep"), "keep");
}

// Run as root in a folder anyone may write to (mode 1777, as /tmp), a link that another user
// planted at a name the program writes must not make it replace or read the file the link points
// at. A link the user made to their own profiles file is followed, as it is anywhere else.
TEST_F(Outcomes, PlantedLinksInASharedFolderAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make links as another user";
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string secret_text = R"({"profiles":{},"secret":"root's"})";
    struct Case {
        std::string what;
        std::vector<std::string> args; // -d SHARED follows
        std::string name;              // the link's name in SHARED
        bool nobodys;                  // planted by another user, or the user's own
        std::string error;             // "" for success
    };
    const Case cases[] = {
        {"mmc zip", {"mmc", "-m", "1.20.1"}, "Brenmar-1.20.1.zip", true, ""},
        {"server launch jar", {"server", "-m", "1.20.1"}, "fabric-server-launch.jar", true, ""},
        {"client profiles", {"client", "-m", "1.20.1"}, "launcher_profiles.json", true, "Refusing to follow the link"},
        {"client profiles of the user", {"client", "-m", "1.20.1"}, "launcher_profiles.json", false, ""},
        // Folders below these are replaced or written to.
        {"client versions", {"client", "-m", "1.20.1", "-p", "false"}, "versions", true, "Refusing to follow the link"},
        {"server libraries", {"server", "-m", "1.20.1"}, "libraries", true, "Refusing to follow the link"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = tmp.path() / ("shared-" + std::to_string(n++));
        const fs::path secret = tmp.path() / ("secret-" + std::to_string(n));
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        brenmar::test::write_file(secret, secret_text);
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path link = shared / c.name;
        if (c.nobodys) {
            ProcessOptions o;
            o.program = "/usr/bin/setpriv";
            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s", secret.string(), link.string()};
            auto made = brenmar::test::run_process(o);
            ASSERT_EQ(made.status, 0) << made.err;
        } else {
            fs::create_symlink(secret, link);
        }
        auto args = c.args;
        args.insert(args.end(), {"-d", shared.string()});
        auto r = installer(options(args));
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.err, testing::HasSubstr(ERROR_PREFIX + c.error)) << r.err;
            // Refused before anything was written.
            EXPECT_THAT(brenmar::test::names_in(shared), testing::ElementsAre(c.name));
        }
        if (c.nobodys) {
            EXPECT_EQ(brenmar::test::read_file(secret), secret_text);
            EXPECT_EQ(fs::is_symlink(link), !c.error.empty());
        } else {
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_THAT(brenmar::test::read_file(secret), testing::HasSubstr("\"Brenmar (Fabric) 1.20.1\""));
        }
        EXPECT_THAT(temporary_files(tmp.path()), testing::IsEmpty());
    }
}

// A run killed half way (SIGKILL: nothing of ours runs any more) leaves what was there before, or
// what the run finished, never a half of it; the same command then goes through, and the dead
// run's temporary files go with it.
TEST_F(Outcomes, KilledRunsLeaveNothingHalfDoneAndTheNextRunSucceeds) {
    const fs::path instances = tmp.path() / "instances", mc = tmp.path() / "mc";
    const std::string loader_id = "fabric-loader-0.16.0-1.20.1";
    const fs::path game_doc = mc / "versions" / "1.20.1-vanilla" / "1.20.1-vanilla.json";
    const fs::path loader_doc = mc / "versions" / loader_id / (loader_id + ".json");
    const std::string old_doc = R"({"old":true})";
    enum class Kill { AtHeldRequest, AtHeldLock, ByFileSizeLimit };
    struct Case {
        std::string what;
        std::vector<std::string> args;
        Kill how;
    };
    const Case cases[] = {
        // The instance folder is under way while its library list is held.
        {"folder instance", {"mmc", "-m", "1.20.1", "-d", instances.string(), "-z", "false"}, Kill::AtHeldRequest},
        // The new version documents are written and wait for the folder lock to be swapped in.
        {"reinstall at the swap",
         {"client", "-m", "1.20.1", "--loader-version", "0.16.0", "-d", mc.string()},
         Kill::AtHeldLock},
        // SIGXFSZ ends the run in the middle of writing the game's document.
        {"reinstall while writing",
         {"client", "-m", "1.20.1", "--loader-version", "0.16.0", "-d", mc.string()},
         Kill::ByFileSizeLimit},
    };
    fs::create_directories(instances);
    fs::create_directories(mc);
    brenmar::test::write_file(mc / "launcher_profiles.json", R"({"profiles":{}})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool client = c.args.front() == "client";
        if (client) {
            // A working install to be replaced.
            ASSERT_EQ(installer(options(c.args)).status, 0);
            brenmar::test::write_file(game_doc, old_doc);
            brenmar::test::write_file(loader_doc, old_doc);
        }
        auto o = options(c.args);
        std::shared_ptr<Gate> gate;
        int lock_fd = -1;
        if (c.how == Kill::AtHeldRequest) gate = hold("/meta/v3/versions/libraries/1.20.1", "[]", 0);
        if (c.how == Kill::AtHeldLock) {
            lock_fd = ::open(mc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
        }
        if (c.how == Kill::ByFileSizeLimit) {
            o.args.insert(o.args.begin(), {"--fsize=100", "--core=0", o.program.string()});
            o.program = "/usr/bin/prlimit";
        } else {
            const fs::path watched = client ? mc / "versions" : instances;
            o.while_running = [&, watched](pid_t pid) {
                if (gate) {
                    EXPECT_TRUE(gate->wait_arrivals(1)) << "the held request never came";
                }
                // Both version folders are written when the lock is waited for.
                const std::size_t expected = client ? 2 : 1;
                EXPECT_TRUE(eventually([&] { return temporary_files(watched).size() >= expected; }))
                    << "no temporary folder appeared in " << watched;
                if (client) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(pid, SIGKILL);
            };
        }
        auto r = installer(o);
        if (gate) gate->open();
        if (lock_fd >= 0) ::close(lock_fd);
        EXPECT_EQ(r.signal, c.how == Kill::ByFileSizeLimit ? SIGXFSZ : SIGKILL) << r.err;
        if (client) {
            // Old or new, each document is whole, and the profile's version is there to start.
            for (const auto& doc : {game_doc, loader_doc})
                EXPECT_EQ(brenmar::test::read_file(doc), old_doc) << doc;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(instances / "Brenmar-1.20.1")));
        }

        auto again = installer(options(c.args));
        EXPECT_EQ(again.status, 0) << again.err;
        if (client) {
            EXPECT_EQ(brenmar::test::read_file(game_doc), world.game_launch_json("1.20.1"));
            EXPECT_THAT(brenmar::test::names_in(mc / "versions"), testing::ElementsAre("1.20.1-vanilla", loader_id));
        } else {
            EXPECT_EQ(brenmar::test::names_in(instances / "Brenmar-1.20.1").size(), 4u);
        }
        EXPECT_THAT(temporary_files(tmp.path()), testing::IsEmpty());
    }
}

TEST_F(Outcomes, ConcurrentRunsIntoOneFolder) {
    struct Case {
        std::string what;
        std::vector<std::string> first, second;
        std::string held;
        int successes;
    };
    const fs::path mc = tmp.path() / "mc", instances = tmp.path() / "instances";
    const Case cases[] = {
        // Both profiles end up in the launcher's file, whichever writes last.
        {"client",
         {"client", "-m", "1.20.1", "-d", mc.string()},
         {"client", "-m", "1.20.1", "-d", mc.string(), "--loader-type", "quilt"},
         "/meta/v3/versions/libraries/1.20.1",
         2},
        // One instance folder, one winner.
        {"mmc folder",
         {"mmc", "-m", "1.20.1", "-d", instances.string(), "-z", "false"},
         {"mmc", "-m", "1.20.1", "-d", instances.string(), "-z", "false"},
         "/mirror/details/1.20.1.json",
         1},
    };
    fs::create_directories(mc);
    brenmar::test::write_file(mc / "launcher_profiles.json", R"({"profiles":{}})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both runs wait at the same request and are let go together.
        std::string body;
        if (c.held.find("details") != std::string::npos)
            body = world.details_json("1.20.1");
        else
            body = R"([{"name":"net.example:extra:1","url":")" + world.maven_url() + R"("}])";
        auto gate = hold(c.held, body, 0);
        auto first = std::async(std::launch::async, [&] { return installer(options(c.first)); });
        auto second = std::async(std::launch::async, [&] { return installer(options(c.second)); });
        EXPECT_TRUE(gate->wait_arrivals(2)) << "both runs never reached " << c.held;
        gate->open();
        auto a = first.get(), b = second.get();
        EXPECT_EQ((a.status == 0) + (b.status == 0), c.successes) << a.err << b.err;
        if (c.successes == 1) {
            const auto& failed = a.status == 0 ? b : a;
            EXPECT_EQ(failed.status, 1);
            EXPECT_THAT(failed.err, testing::HasSubstr(ERROR_PREFIX + "Instance already exists: " +
                                                       (instances / "Brenmar-1.20.1").string()));
        }
    }
    std::string profiles = brenmar::test::read_file(mc / "launcher_profiles.json");
    EXPECT_THAT(profiles, testing::HasSubstr("\"Brenmar (Fabric) 1.20.1\""));
    EXPECT_THAT(profiles, testing::HasSubstr("\"Brenmar (Quilt) 1.20.1\""));
}

TEST_F(Outcomes, AClosedStandardErrorDoesNotStopAnInstall) {
    const fs::path srv = tmp.path() / "srv";
    auto o = options({"server", "-m", "1.20.1", "-d", srv.string(), "--download-minecraft"});
    o.stderr_closed = true;
    auto r = installer(o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(srv / "fabric-server-launch.jar"));
    EXPECT_TRUE(fs::exists(srv / "server.jar"));
}

// A standard stream that is not open at all is opened on /dev/null at the start, so no file the run
// opens later takes its number and gets the log or a listing written into it.
TEST_F(Outcomes, AMissingStandardStreamIsReopenedOnDevNull) {
    for (int fd : {1, 2}) {
        SCOPED_TRACE(fd);
        const fs::path srv = tmp.path() / ("srv" + std::to_string(fd));
        auto gate = hold("/maven/" + MetadataWorld::maven_path(FABRIC_LOADER), world.library_jar(FABRIC_LOADER), 100);
        auto o = options({"server", "-m", "1.20.1", "-d", srv.string()});
        o.stdout_missing = fd == 1;
        o.stderr_missing = fd == 2;
        std::string target;
        o.while_running = [&](pid_t pid) {
            if (gate->wait_arrivals(1)) {
                std::error_code ec;
                target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
            }
            gate->open();
        };
        auto r = installer(o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(target, "/dev/null");
    }
}

TEST_F(Outcomes, ADefaultFolderThatIsNotTextIsRefused) {
    // As HOME for the client, as the working directory for the others.
    const fs::path odd = tmp.path() / "\xff\xfe";
    fs::create_directories(odd);
    struct Case {
        std::vector<std::string> args;
        fs::path home, cwd;
    };
    const Case cases[] = {
        {{"client", "-m", "1.20.1", "-p", "false"}, odd, work},
        {{"server", "-m", "1.20.1"}, home, odd},
        {{"mmc", "-m", "1.20.1"}, home, odd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto o = brenmar::test::installer_options(world, c.home, c.cwd, c.args);
        world.server().clear_requests();
        auto r = installer(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, testing::HasSubstr("choose a folder with -d/--dir\n"));
        EXPECT_THAT(world.server().requests(), testing::IsEmpty());
        EXPECT_THAT(brenmar::test::names_in(odd), testing::IsEmpty());
        EXPECT_THAT(brenmar::test::names_in(work), testing::IsEmpty());
    }
    // Named explicitly, such a folder is used.
    auto r = installer(options({"server", "-m", "1.20.1", "-d", (odd / "srv").string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(odd / "srv" / "fabric-server-launch.jar"));
}

TEST_F(Outcomes, BadDataFromTheServersEndsInOneClearLine) {
    const fs::path srv = tmp.path() / "srv";
    const std::string loader_path = "/maven/" + MetadataWorld::maven_path(FABRIC_LOADER);
    const fs::path loader_file = srv / "libraries" / MetadataWorld::maven_path(FABRIC_LOADER);
    std::string manifest = world.manifest_json();
    const std::string time = "\"releaseTime\":\"";
    // The first version of the manifest gets a release time in year 1.
    auto at = manifest.find(time);
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at + time.size(), manifest.find('"', at + time.size()) - at - time.size(), "0001-01-01T00:00:00Z");
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string path, body, type;
        int status;       // of the served document
        int exit;         // of the run
        std::string line; // the last line on stderr, or a line on stdout for a listing
    };
    const Case cases[] = {
        {"404 library",
         {"server", "-m", "1.20.1", "-d", srv.string()},
         loader_path,
         "<html>no</html>",
         "text/html",
         404,
         1,
         ERROR_PREFIX + "Failed to download libraries: HTTP status 404 Not Found while fetching " + world.url() +
             loader_path + "\n"},
        {"404 JSON document",
         {"loader-versions"},
         "/meta/v3/versions/fabric-loader",
         "<html>gone</html>",
         "text/html",
         404,
         1,
         ERROR_PREFIX + "HTTP status 404 Not Found while fetching " + world.url() +
             "/meta/v3/versions/fabric-loader\n"},
        {"year 1",
         {"game-versions", "-s"},
         "/mirror/mc-versions/version_manifest.json",
         manifest,
         "application/json",
         200,
         0,
         world.versions().front().id + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(srv);
        // A good file from an earlier install stays when the new one cannot be had.
        fs::create_directories(loader_file.parent_path());
        brenmar::test::write_file(loader_file, "good");
        world.server().serve(c.path, c.body, c.type, c.status);
        auto r = installer(options(c.args));
        EXPECT_EQ(r.status, c.exit) << r.err;
        if (c.exit == 0)
            EXPECT_THAT(r.out, testing::HasSubstr(c.line));
        else
            EXPECT_TRUE(r.err.ends_with(c.line)) << r.err;
        EXPECT_EQ(brenmar::test::read_file(loader_file), "good");
        EXPECT_THAT(temporary_files(tmp.path()), testing::IsEmpty());
    }
}

// A server profile of more libraries than the open-files limit has room for, under the limit of
// many desktops: the downloads wait their turn instead of failing for want of files or sockets.
TEST_F(Outcomes, ManyLibrariesStayWithinTheOpenFilesLimit) {
    constexpr int LIBRARIES = 1100;
    const std::string profile_path = "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json";
    auto profile =
        nlohmann::ordered_json::parse(world.loader_launch_json(LoaderType::Fabric, "1.20.1", "0.16.0", true).dump());
    const std::string jar = brenmar::test::make_jar("Manifest-Version: 1.0\r\n\r\n");
    for (int i = 0; i < LIBRARIES; ++i) {
        std::string name = "test.many:lib" + std::to_string(i) + ":1";
        profile["libraries"].push_back({{"name", name}, {"url", world.maven_url()}});
        world.server().serve("/maven/" + MetadataWorld::maven_path(name), jar, "application/java-archive");
    }
    world.server().serve(profile_path, profile.dump());
    const fs::path srv = tmp.path() / "srv";
    auto o = options({"--nofile=1024:1024", BRENMAR_BINARY, "server", "-m", "1.20.1", "--loader-version", "0.16.0",
                      "-d", srv.string()});
    o.program = "/usr/bin/prlimit";
    o.timeout = std::chrono::seconds(60);
    auto r = installer(o);
    ASSERT_EQ(r.status, 0) << r.err;
    int stored = 0;
    for (const auto& entry : fs::recursive_directory_iterator(srv / "libraries" / "test" / "many"))
        stored += entry.is_regular_file();
    EXPECT_EQ(stored, LIBRARIES);
}

// The soft open-files limit is raised to the hard one at the start: under a desktop's low soft
// limit (64 here) the downloads still run many at once, as the hard limit allows, rather than the
// handful the soft one has room for. The libraries' answers wait until that many have been asked.
TEST_F(Outcomes, TheSoftOpenFilesLimitIsRaisedForTheDownloads) {
    constexpr int LIBRARIES = 40, AT_ONCE = 24;
    auto profile =
        nlohmann::ordered_json::parse(world.loader_launch_json(LoaderType::Fabric, "1.20.1", "0.16.0", true).dump());
    const std::string jar = brenmar::test::make_jar("Manifest-Version: 1.0\r\n\r\n");
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < LIBRARIES; ++i) {
        std::string name = "test.many:lib" + std::to_string(i) + ":1";
        profile["libraries"].push_back({{"name", name}, {"url", world.maven_url()}});
        world.server().handle("/maven/" + MetadataWorld::maven_path(name),
                              [gate, jar](const httplib::Request&, httplib::Response& res) {
                                  gate->pass();
                                  res.set_content(jar, "application/java-archive");
                              });
    }
    world.server().serve("/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json", profile.dump());
    auto o = options({"--nofile=64:4096", BRENMAR_BINARY, "server", "-m", "1.20.1", "--loader-version", "0.16.0", "-d",
                      (tmp.path() / "srv").string()});
    o.program = "/usr/bin/prlimit";
    o.timeout = std::chrono::seconds(60);
    bool together = false;
    o.while_running = [&](pid_t) {
        together = gate->wait_arrivals(AT_ONCE);
        gate->open();
    };
    auto r = installer(o);
    gate->open();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(together) << "fewer than " << AT_ONCE << " downloads at once";
}

// A signal that comes while Java is being started (slowly here: a preloaded shim holds the start
// back) is not lost: it is held and passed on to Java once it runs, and the run ends as Java
// does, interrupted.
TEST_F(Outcomes, ASignalWhileJavaStartsIsPassedOnToIt) {
    const fs::path java = tmp.path() / "java", ready = tmp.path() / "starting";
    brenmar::test::write_file(java, "#!/bin/sh\nexec sleep 3\n");
    fs::permissions(java, fs::perms::owner_all);
    auto o = options({"server", "-m", "1.20.1", "-d", (tmp.path() / "srv").string(), "run", "--java", java.string()});
    o.env.emplace_back("LD_PRELOAD", BRENMAR_SLOW_SPAWN);
    o.env.emplace_back("SLOW_SPAWN_MS", "500");
    o.env.emplace_back("SLOW_SPAWN_READY", ready.string());
    // A sanitizer's runtime wants to come first; the shim only wraps one call.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    bool signalled = false;
    o.while_running = [&](pid_t pid) {
        // Installing comes first; the shim says when the start is under way.
        signalled = eventually([&] { return fs::exists(ready); }, std::chrono::seconds(8)) && ::kill(pid, SIGTERM) == 0;
    };
    auto r = installer(o);
    ASSERT_TRUE(signalled) << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(r.err.ends_with("Interrupted\n")) << r.err;
}

// A password in a configured URL is never shown: not in the error line, not in the debug log of
// each request and its redirect.
TEST_F(Outcomes, APasswordInAUrlIsShownAsStars) {
    const std::string host = world.url().substr(7);
    const std::string with_password = "http://alice:PASSWORD@" + host;
    const std::string shown = "http://alice:***@" + host;
    world.server().serve("/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json", "<html></html>", "text/html",
                         404);
    world.server().serve("/meta/moved", world.intermediary_json());
    world.server().handle("/meta/v3/versions/intermediary", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(with_password + "/meta/moved", 302);
    });
    auto o = options({"server", "-m", "1.20.1", "--loader-version", "0.16.0", "-d", (tmp.path() / "srv").string()});
    o.env.emplace_back("BRENMAR_META_URL", with_password + "/meta");
    o.env.emplace_back("BRENMAR_LOG", "brenmar_installer::net=debug");
    auto r = installer(o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("PASSWORD"), std::string::npos) << r.err;
    for (const std::string& line :
         {"HTTP status 404 Not Found while fetching " + shown +
              "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json",
          "GET " + shown + "/meta/v3/versions/intermediary redirected (302) to " + shown + "/meta/moved",
          "GET " + shown + "/meta/v3/versions/intermediary: status 200"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST_F(Outcomes, DebugLogOfTheNetShowsEveryRequest) {
    // The intermediary list comes through one redirect hop.
    world.server().serve("/meta/moved", world.intermediary_json());
    world.server().handle("/meta/v3/versions/intermediary", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(world.url() + "/meta/moved", 302);
    });
    const std::string manifest = world.url() + "/mirror/mc-versions/version_manifest.json";
    const std::string intermediary = world.url() + "/meta/v3/versions/intermediary";
    for (const char* filter : {"brenmar_installer::net=debug", "debug,brenmar_installer::net=info"}) {
        SCOPED_TRACE(filter);
        auto o = options({"game-versions"});
        o.env.emplace_back("BRENMAR_LOG", filter);
        auto r = installer(o);
        EXPECT_EQ(r.status, 0) << r.err;
        bool shown = std::string(filter).starts_with("brenmar_installer::net=debug");
        for (const std::string& line :
             {"GET " + manifest + ": status 200, " + std::to_string(world.manifest_json().size()) + " bytes, ",
              "GET " + intermediary + " redirected (302) to " + world.url() + "/meta/moved",
              "GET " + intermediary + ": status 200, "})
            EXPECT_EQ(r.err.find(line) != std::string::npos, shown) << line << "\n" << r.err;
    }
}

} // namespace
