/*
 * Builds the environment and arguments of an installer process that talks only to the fixture
 * world, and runs it from a test. The fixture's constructor makes the folders, options() combines
 * them with the world's addresses through installer_options(), and installer() hands the result to
 * run_process(). hold() is set up on the same server before a run, so a test can stop a download
 * part way and look at the disk with temporary_files().
 */
#include "support/installer_run.hpp"

#include "support/scoped_env.hpp"

#include <httplib.h>

#include <utility>

namespace brenmar::test {

namespace fs = std::filesystem;

ProcessOptions installer_options(const MetadataWorld& world, const fs::path& home, const fs::path& cwd,
                                 std::vector<std::string> args) {
    // Entries with a value set the variable; entries with std::nullopt carry none, which is how
    // this machine's own settings are kept out of a run.
    ProcessOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    for (auto& [name, value] : world.env())
        options.env.emplace_back(name, value);
    options.env.emplace_back("HOME", home.string());
    options.env.emplace_back("BRENMAR_LOG", std::nullopt);
    options.env.emplace_back("BRENMAR_LOG_STYLE", "never");
    // Without a display a start without arguments falls back from the window to the help.
    options.env.emplace_back("DISPLAY", std::nullopt);
    options.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    for (const char* proxy : PROXY_VARIABLES)
        options.env.emplace_back(proxy, std::nullopt);
    // The search for a server's Java sees only what a test gives it: no folders of this machine's
    // installations, no JAVA_HOME of its own (the search path stays).
    options.env.emplace_back("BRENMAR_JAVA_DIRS", "");
    for (const char* name : {"JAVA_HOME", "SDKMAN_DIR", "ASDF_DATA_DIR"})
        options.env.emplace_back(name, std::nullopt);
    return options;
}

std::vector<std::string> temporary_files(const fs::path& root) {
    std::vector<std::string> found;
    // The run may rename or remove entries while they are listed.
    std::error_code ec;
    // With the error_code overloads a missing root gives the end iterator and so an empty result,
    // and an entry that vanishes during the walk never throws. An error in increment() ends the
    // loop, so the list may then be partial.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".part-") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

std::shared_ptr<Gate> hold(FixtureServer& server, const std::string& path, std::string body, std::size_t head) {
    auto gate = std::make_shared<Gate>();
    server.handle(path, [gate, body = std::move(body), head](const httplib::Request&, httplib::Response& res) {
        if (head == 0) {
            gate->pass();
            res.set_content(body, "application/octet-stream");
            return;
        }
        // httplib calls the provider again until body.size() bytes are written, each time with the
        // offset reached. With a body of 10 bytes and head 4, the call at offset 0 sends 4, and
        // the call at offset 4 waits at the gate and sends the other 6. head must not exceed the
        // body's size.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [gate, body, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write(body.data(), head);
                                     // The result is ignored: when the gate stays shut for
                                     // pass()'s limit, the rest is sent anyway and the server
                                     // thread comes free.
                                     gate->pass();
                                     return sink.write(body.data() + offset, body.size() - offset);
                                 });
    });
    return gate;
}

InstallerRun::InstallerRun() {
    home = tmp.path() / "home";
    work = tmp.path() / "work";
    fs::create_directories(home);
    fs::create_directories(work);
}

ProcessOptions InstallerRun::options(std::vector<std::string> args) const {
    return installer_options(world, home, work, std::move(args));
}

ProcessResult InstallerRun::installer(const ProcessOptions& options) {
    auto r = run_process(options);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method must still
    // hand back the result.
    EXPECT_FALSE(r.timed_out);
    return r;
}

std::shared_ptr<Gate> InstallerRun::hold(const std::string& path, std::string body, std::size_t head) {
    // The namespace is needed: the member's name hides the free function here.
    return test::hold(world.server(), path, std::move(body), head);
}

} // namespace brenmar::test
