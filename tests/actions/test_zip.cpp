#include "actions/zip.hpp"
#include "actions/tool.hpp"
#include "errors.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>

namespace brenmar::actions {
namespace {

using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ZipTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path archive = dir.path() / "out.zip";
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST_F(ZipTest, EntriesAreReadableByOtherReadersInCallOrder) {
    const std::string big(200000, 'x');
    const std::string binary("\0\x01\xff\x89PNG", 7);
    std::time_t before = std::time(nullptr);
    {
        ZipWriter zip(archive);
        zip.add_file("instance.cfg", "InstanceType=OneSix");
        zip.add_file("icon.png", binary);
        zip.add_dir("patches");
        zip.add_file("patches/big.json", big);
        zip.add_file("empty", "");
        zip.finish();
    }
    std::time_t after = std::time(nullptr);

    auto test = run_tool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.status, 0) << test.out;
    auto listing = run_tool({"unzip", "-Z1", archive.string()});
    EXPECT_THAT(lines(listing.out), ElementsAre("instance.cfg", "icon.png", "patches/", "patches/big.json", "empty"));
    auto jar = run_tool({"jar", "tf", archive.string()});
    EXPECT_EQ(jar.status, 0) << jar.out;
    EXPECT_THAT(lines(jar.out), ElementsAre("instance.cfg", "icon.png", "patches/", "patches/big.json", "empty"));

    EXPECT_EQ(read_zip_entry(archive, "instance.cfg"), "InstanceType=OneSix");
    EXPECT_EQ(read_zip_entry(archive, "icon.png"), binary);
    EXPECT_EQ(read_zip_entry(archive, "patches/big.json"), big);
    EXPECT_EQ(read_zip_entry(archive, "empty"), "");
    EXPECT_EQ(read_zip_entry(archive, "missing"), std::nullopt);

    // Deflate for every file entry and a modification time of the moment of writing (zip dates
    // have two-second resolution).
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
        SCOPED_TRACE(st.name);
        EXPECT_GE(st.mtime, before - 2);
        EXPECT_LE(st.mtime, after + 2);
        if (std::string(st.name) == "patches/big.json") {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
            EXPECT_LT(st.comp_size, 2000u);
        }
    }
    zip_discard(za);
}

TEST_F(ZipTest, ExistingFileIsNotOverwritten) {
    write_file(archive, "precious");
    EXPECT_THROW(ZipWriter{archive}, InstallerError);
    EXPECT_EQ(read_file(archive), "precious");
}

TEST_F(ZipTest, UnfinishedWriterLeavesNoFile) {
    {
        ZipWriter zip(archive);
        // The name is taken from the start: nobody else's file lands there unnoticed.
        EXPECT_TRUE(std::filesystem::exists(archive));
        EXPECT_THROW(ZipWriter{archive}, InstallerError);
        zip.add_file("a", "b");
    }
    EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST_F(ZipTest, CentralDirectoryFailureIsAnError) {
    auto sub = dir.path() / "gone";
    std::filesystem::create_directory(sub);
    ZipWriter zip(sub / "out.zip");
    zip.add_file("a", "b");
    std::filesystem::remove_all(sub);
    try {
        zip.finish();
        FAIL() << "finish succeeded";
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, HasSubstr((sub / "out.zip").string()));
    }
}

TEST_F(ZipTest, ReadingSomethingThatIsNotAnArchiveFails) {
    write_file(dir.path() / "text.jar", "this is not a zip file at all");
    for (const auto& path : {dir.path() / "text.jar", dir.path() / "missing.jar"}) {
        SCOPED_TRACE(path);
        try {
            read_zip_entry(path, "META-INF/MANIFEST.MF");
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, HasSubstr(path.string()));
        }
    }
}

} // namespace
} // namespace brenmar::actions
