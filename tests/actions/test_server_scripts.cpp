#include "actions/server_scripts.hpp"

#include "errors.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/java_home.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "util/spawn.hpp"
#include "util/string.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

namespace brenmar::actions::server_scripts {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class ServerScripts : public ::testing::Test {
  protected:
    // Reads waits while building the Java home, so a test that changes waits has to call this
    // again before write().
    void SetUp() override {
        // A folder name a shell and a unit must both quote.
        folder = tmp.path() / "srv it's 100% $HOME";
        fs::create_directories(folder);
        // Links in the temporary path are resolved here because the folder is later compared, as
        // text, with the working directory Java recorded.
        folder = fs::canonical(folder);
        java = test::make_java_home(tmp.path() / "jdk", {.release = "17.0.9", .waits = waits});
        // The arguments hold a space, single quotes and an empty string, each of which is lost or
        // split if the script quotes carelessly.
        server = {folder,
                  java,
                  {"-Xmx1G", "-Dmotd=a b 'c'", ""},
                  folder / "fabric-server-launch.jar",
                  "Minecraft 1.20.1 server with Fabric Loader 0.16.0"};
    }
    // Runs the script from tmp.path(), not from the server folder, so a script that forgot to
    // change directory would be noticed. The callback gets the process id while the script runs.
    test::ProcessResult start(std::vector<std::string> args, std::function<void(pid_t)> while_running = {}) {
        test::ProcessOptions options;
        options.program = folder / START_SCRIPT;
        options.args = std::move(args);
        options.cwd = tmp.path();
        options.while_running = std::move(while_running);
        return test::run_process(options);
    }
    TempDir tmp;
    bool waits = false;
    fs::path folder, java;
    Server server;
};

// start.sh starts Java in the server folder with the arguments run gives it, then its own; exec:
// Java is the script's process.
TEST_F(ServerScripts, TheStartScriptRunsJavaAsRunDoes) {
    auto written = write(server, false);
    EXPECT_EQ(written, std::vector<fs::path>{folder / START_SCRIPT});
    EXPECT_FALSE(fs::exists(folder / UNIT));
    struct stat st {};
    // lstat describes the entry itself, so a link at this name would not pass with its target's
    // mode.
    ASSERT_EQ(::lstat((folder / START_SCRIPT).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    pid_t started = 0;
    auto result = start({"--port", "25566"}, [&](pid_t pid) { started = pid; });
    ASSERT_EQ(result.status, 0) << result.err;
    // The record holds the process id, then the working directory, then one argument per line in
    // brackets; the brackets make the empty argument visible as "[]".
    auto run = test::lines(read_file(tmp.path() / "jdk/run"));
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run[0], std::to_string(started)) << "java replaced the script's shell";
    EXPECT_THAT(std::vector<std::string>(run.begin() + 1, run.end()),
                testing::ElementsAre(folder.string(), "[-Xmx1G]", "[-Dmotd=a b 'c']", "[]", "[-jar]",
                                     "[" + (folder / "fabric-server-launch.jar").string() + "]", "[nogui]", "[--port]",
                                     "[25566]"));
}

TEST_F(ServerScripts, SignalsReachJava) {
    waits = true;
    SetUp();
    write(server, false);
    auto result = start({}, [&](pid_t pid) {
        // The record shows that Java has started; a signal sent earlier could end the shell before
        // it ran exec.
        EXPECT_TRUE(test::eventually([&] { return fs::exists(tmp.path() / "jdk/run"); })) << "java did not start";
        ::kill(pid, SIGTERM);
    });
    // 143 is 128 + 15, the number of SIGTERM; the unit lists the same status under
    // SuccessExitStatus.
    EXPECT_EQ(result.status, 143) << result.err;
    EXPECT_THAT(test::lines(read_file(tmp.path() / "jdk/run")), testing::Contains("TERM"));
}

// Each file replaces what is at its name, a link included, without following it.
TEST_F(ServerScripts, BothFilesAreReplacedAndLinksAtTheirNamesAreNotFollowed) {
    // Both links lead to this one file, so a write through either would change its text.
    write_file(tmp.path() / "elsewhere", "keep\n");
    fs::create_symlink(tmp.path() / "elsewhere", folder / START_SCRIPT);
    fs::create_symlink(tmp.path() / "elsewhere", folder / UNIT);
    write_file(folder / "old.sh", "");
    auto written = write(server, true);
    EXPECT_EQ(written, (std::vector<fs::path>{folder / START_SCRIPT, folder / UNIT}));
    EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "keep\n");
    for (const char* name : {START_SCRIPT, UNIT})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
    EXPECT_EQ(read_file(folder / START_SCRIPT), start_script(server));
    // The exact listing also shows that unrelated files stay and that no temporary file is left.
    EXPECT_THAT(test::names_in(folder), testing::ElementsAre("brenmar-server.service", "old.sh", "start.sh"));
}

// The unit names the script directly, or through /bin/sh where systemd refuses the script's path
// as a program (quotes in it); systemd's own check passes either way.
TEST_F(ServerScripts, TheUnitRunsTheScriptAndPassesSystemdsCheck) {
    auto tool = util::find_on_path("systemd-analyze", "/usr/bin:/bin:/usr/sbin:/sbin");
    const std::string plain = (tmp.path() / "srv 1").string();
    fs::create_directories(plain);
    // A unit reads % as a specifier, and ExecStart also expands $. So "100% $HOME" becomes "100%%
    // $HOME" in WorkingDirectory but "100%% $$HOME" in ExecStart.
    struct Case {
        fs::path folder;
        std::string working_directory, exec_start;
    } cases[] = {
        {folder, util::replace_all(folder.string(), "%", "%%"),
         "/bin/sh \"" + util::replace_all(util::replace_all(folder.string(), "%", "%%"), "$", "$$") + "/start.sh\""},
        {fs::canonical(plain), fs::canonical(plain).string(), "\"" + fs::canonical(plain).string() + "/start.sh\""},
    };
    for (const auto& c : cases) {
        server.folder = c.folder;
        write(server, true);
        const std::string unit = read_file(c.folder / UNIT);
        for (const std::string& line :
             {"WorkingDirectory=" + c.working_directory, "ExecStart=" + c.exec_start,
              std::string("SuccessExitStatus=143"), std::string("Restart=on-failure"),
              std::string("NoNewPrivileges=true"), std::string("ProtectSystem=full"), std::string("PrivateTmp=true")})
            EXPECT_THAT(test::lines(unit), testing::Contains(line)) << unit;
        // The leading newline matches User= only at the start of a line. Comparing two truths
        // checks both directions: no such line for root, one for anybody else.
        EXPECT_EQ(unit.find("\nUser=") == std::string::npos, ::geteuid() == 0)
            << "root leaves the account to the admin";
        if (!tool) continue;
        // Output is checked besides the status, since a warning need not make the tool fail.
        auto [status, out] = test::run_tool({*tool, "verify", (c.folder / UNIT).string()});
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "") << "warnings about the unit";
    }
    if (!tool) GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
}

// A folder whose path a unit cannot hold fails before anything is written.
TEST_F(ServerScripts, AFolderAUnitCannotNameWritesNothing) {
    // A line break would end the setting in the unit halfway through the path.
    server.folder = tmp.path() / "line\nbreak";
    fs::create_directories(server.folder);
    EXPECT_THAT(test::error_of([&] { write(server, true); }),
                testing::HasSubstr("cannot be written in a systemd unit"));
    // The script is missing too, although its own quoting could hold this path: the unit's refusal
    // has to come before the first file is written.
    EXPECT_TRUE(test::names_in(server.folder).empty());
    // Without the unit the script can be written: the shell quotes any path.
    write(server, false);
    EXPECT_TRUE(fs::exists(server.folder / START_SCRIPT));
}

} // namespace
} // namespace brenmar::actions::server_scripts
