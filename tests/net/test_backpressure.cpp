// Downloads hold little memory however slow the disk: data not yet written stays within the
// writer's budget, and when the disk falls behind the transfers wait. A 300 MiB server jar is
// stored with a normal disk and with writes held to 40 MiB/s, and the installer's peak resident
// memory stays small in both.

#include "net/download_file.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace brenmar {
namespace {

namespace fs = std::filesystem;
using test::MetadataWorld;

constexpr std::size_t JAR_BYTES = std::size_t{300} << 20;
// The peak is 16.8-18.1 MiB here, most of it the code of the libraries the installer maps; a
// jar held in memory, or a writer that lets the network run ahead of the disk, is hundreds of
// MiB over. The limit leaves room for that spread, not for buffering the jar.
constexpr long PEAK_LIMIT_KIB = 20 * 1024;

struct DiskCase {
    const char* name;
    const char* bytes_per_second; // null: the disk as it is
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class Backpressure : public ::testing::TestWithParam<DiskCase> {};

TEST_P(Backpressure, A300MiBServerJarIsStoredWithinASmallMemoryBudget) {
    if (BRENMAR_SANITIZED) GTEST_SKIP() << "a sanitizer's own memory says nothing about the program's";
    MetadataWorld world;
    net::Sha1 sum;
    const std::string mib(std::size_t{1} << 20, 'j');
    for (std::size_t i = 0; i < JAR_BYTES / mib.size(); ++i)
        sum.add(mib);
    world.list_server_jar("1.20.1", sum.hex(), JAR_BYTES);
    world.server().handle("/mirror/jars/1.20.1/server.jar", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            JAR_BYTES, "application/java-archive", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const std::string chunk(std::size_t{1} << 20, 'j');
                return sink.write(chunk.data(), std::min(length, chunk.size() - offset % chunk.size()));
            });
    });
    test::TempDir tmp;
    fs::create_directories(tmp.path() / "home");
    const fs::path srv = tmp.path() / "srv";
    auto options = test::installer_options(world, tmp.path() / "home", tmp.path(),
                                           {"server", "-m", "1.20.1", "--download-minecraft", "-d", srv.string()});
    options.timeout = std::chrono::seconds(60);
    if (const char* rate = GetParam().bytes_per_second) {
        options.env.emplace_back("LD_PRELOAD", BRENMAR_SLOW_WRITE);
        options.env.emplace_back("SLOW_WRITE_BYTES_PER_SECOND", rate);
    }
    auto r = test::run_process(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(srv / "server.jar"), JAR_BYTES);
    EXPECT_LE(r.peak_rss_kib, PEAK_LIMIT_KIB) << "peak resident memory " << r.peak_rss_kib / 1024.0 << " MiB";
    std::printf("peak resident memory with %s: %.1f MiB\n", GetParam().name, r.peak_rss_kib / 1024.0);
}

INSTANTIATE_TEST_SUITE_P(Disks, Backpressure,
                         ::testing::Values(DiskCase{"NormalDisk", nullptr},
                                           DiskCase{"DiskAt40MiBPerSecond", "41943040"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brenmar
