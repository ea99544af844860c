// A failed run's last lines as the user reads them, over plain HTTP and over HTTPS against the
// test servers: the cause first and said once, the URL kept, the hint kept, and the file named as
// the user knows it, never by its temporary name.

#include "support/installer_run.hpp"
#include "support/tls.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace brenmar::test {
namespace {

namespace fs = std::filesystem;
using Transport = MetadataWorld::Transport;

constexpr const char* NETWORK_HINT = "hint: Check your network connection or proxy settings (HTTPS_PROXY)\n";
constexpr std::uint64_t MIB = 1024 * 1024;

// A small tmpfs of its own at a new folder, for a disk that fills up or that is mounted read-only;
// unmounted when it goes. Mounting needs the right to (root, as the tests run here).
class Tmpfs {
  public:
    Tmpfs(const fs::path& at, const std::string& size) : path_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool make_read_only() {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    std::uint64_t free_bytes() const {
        struct statvfs st {};
        return ::statvfs(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize : 0;
    }
    // Fills the file system up to its last byte with one file.
    void fill() const {
        std::ofstream filler(path_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

  private:
    fs::path path_;
    bool mounted_ = false;
    std::string error_;
};

class ErrorTexts : public ::testing::TestWithParam<Transport> {
  protected:
    ErrorTexts() : world(GetParam()) {}

    std::string scheme() const { return GetParam() == Transport::Https ? "https" : "http"; }
    ProcessResult run(std::vector<std::string> args, EnvOverrides env = {}) {
        ProcessOptions options = installer_options(world, tmp.path(), tmp.path(), std::move(args));
        for (auto& change : env)
            options.env.push_back(std::move(change));
        auto r = run_process(options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << r.err;
        return r;
    }

    MetadataWorld world;
    TempDir tmp;
};

TEST_P(ErrorTexts, ANetworkFailureSaysItsCauseFirstThenTheUrl) {
    const std::string origin = world.url();
    const std::string host = origin.substr(origin.find("//") + 2);
    world.server().serve("/mirror/mc-versions/version_manifest.json", "<html>busy</html>", "text/html", 503);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        EnvOverrides env;
        // The last lines: the hint, if any, and the error line.
        std::string hint, error;
    };
    std::vector<Case> cases = {
        {"refused",
         {"loader-versions"},
         {{"BRENMAR_META_URL", scheme() + "://127.0.0.1:1/meta"}},
         NETWORK_HINT,
         "could not connect to 127.0.0.1:1 (connection refused) while fetching " + scheme() +
             "://127.0.0.1:1/meta/v3/versions/fabric-loader"},
        {"refused by the proxy",
         {"game-versions"},
         {{"ALL_PROXY", "http://127.0.0.1:1"}},
         NETWORK_HINT,
         "could not connect to proxy 127.0.0.1:1 (connection refused) while fetching " + origin +
             "/mirror/mc-versions/version_manifest.json"},
        {"unresolved",
         {"loader-versions"},
         {{"BRENMAR_META_URL", scheme() + "://no-such-host.invalid/meta"}, {"BRENMAR_STALL_SECONDS", "10"}},
         NETWORK_HINT,
         "could not resolve host no-such-host.invalid while fetching " + scheme() +
             "://no-such-host.invalid/meta/v3/versions/fabric-loader"},
        {"status",
         {"game-versions"},
         {},
         "",
         "HTTP status 503 Service Unavailable while fetching " + origin + "/mirror/mc-versions/version_manifest.json"},
    };
    if (GetParam() == Transport::Https)
        cases.push_back({"untrusted",
                         {"loader-versions"},
                         {{"SSL_CERT_FILE", test_pki().other_ca_cert.string()}},
                         "hint: The certificate of " + host +
                             " is not trusted here or names another host. If a proxy or your organisation signs the "
                             "connections, point SSL_CERT_FILE at its certificate authority (a PEM file).\n",
                         "could not verify the certificate of " + host +
                             " (unable to get local issuer certificate) while fetching " + origin +
                             "/meta/v3/versions/fabric-loader"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.args, c.env);
        EXPECT_TRUE(r.err.ends_with(c.hint + ERROR_PREFIX + c.error + "\n")) << r.err;
    }
}

TEST_P(ErrorTexts, ADiskFailureNamesTheUsersFile) {
    Tmpfs small(tmp.path() / "small", "4m"), full(tmp.path() / "full", "1m"), read_only(tmp.path() / "ro", "1m");
    if (!small.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << small.error();
    const fs::path srv = tmp.path() / "small" / "srv";
    // A jar the free space cannot hold is refused before it is asked for.
    world.list_server_jar("1.20.1", std::string(40, 'a'), 48 * MIB);
    auto r = run({"server", "-m", "1.20.1", "-d", srv.string(), "--download-minecraft"});
    // The jar is looked at while the libraries are still being written: the space free then is
    // what it was at some point between the start and now.
    const std::string head = "hint: Free some space there, or choose another folder with --dir\n" + ERROR_PREFIX +
                             "server.jar needs 48 MiB in " + srv.string() + "; ";
    const std::size_t at = r.err.rfind(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string free_text = r.err.substr(at + head.size());
    ASSERT_TRUE(free_text.ends_with(" MiB free\n")) << r.err;
    const auto free_mib = std::stoull(free_text);
    EXPECT_GE(free_mib, small.free_bytes() / MIB) << r.err;
    EXPECT_LE(free_mib, 4u) << r.err;
    for (const auto& path : world.server().requests())
        EXPECT_EQ(path.find("server.jar"), std::string::npos) << path;

    // A disk that fills up while the libraries are written.
    full.fill();
    r = run({"server", "-m", "1.20.1", "-d", (tmp.path() / "full" / "srv").string(), "--download-minecraft"});
    const std::string line = r.err.substr(r.err.rfind(ERROR_PREFIX));
    EXPECT_TRUE(line.starts_with(ERROR_PREFIX + "Failed to download libraries: I/O error: writing \"" +
                                 (tmp.path() / "full" / "srv" / "libraries").string() + "/"))
        << line;
    EXPECT_TRUE(line.ends_with(".jar\": No space left on device (os error 28)\n")) << line;
    EXPECT_EQ(line.find(".tmp-"), std::string::npos) << line;
    EXPECT_EQ(temporary_files(tmp.path() / "full"), std::vector<std::string>{});

    // A folder on a file system mounted read-only.
    fs::create_directories(tmp.path() / "ro" / "srv");
    ASSERT_TRUE(read_only.make_read_only()) << std::strerror(errno);
    r = run({"server", "-m", "1.20.1", "-d", (tmp.path() / "ro" / "srv").string(), "--download-minecraft"});
    EXPECT_TRUE(r.err.ends_with(": Read-only file system (os error 30)\n")) << r.err;
    EXPECT_NE(r.err.find(ERROR_PREFIX + "Failed to download libraries: I/O error: creating folder \"" +
                         (tmp.path() / "ro" / "srv" / "libraries").string() + "/"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Transports, ErrorTexts, ::testing::Values(Transport::Http, Transport::Https),
                         [](const auto& info) { return info.param == Transport::Https ? "Https" : "Http"; });

} // namespace
} // namespace brenmar::test
