#include "actions/paths.hpp"
#include "errors.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace brenmar::actions::paths {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

struct NameCase {
    std::string value;
    bool component;
    bool relative;
};

TEST(PathsTest, NamesFromTheServerAreJudged) {
    const NameCase cases[] = {
        {"1.20.1-vanilla", true, true},
        {"fabric-loader-0.16.0-1.20.1", true, true},
        {"...", true, true},
        {"..a", true, true},
        {"net/fabricmc/x.jar", false, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"/etc", false, false},
        {"a\\b", false, false},
        {std::string("a\0b", 3), false, false},
        {"a/../b", false, false},
        {"a/..", false, false},
        {"a//b", false, false},
        {"a/./b", false, false},
        {"a/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.value + "\"");
        EXPECT_EQ(is_safe_component(c.value), c.component);
        EXPECT_EQ(is_safe_relative(c.value), c.relative);
        if (c.component) EXPECT_NO_THROW(check_component(c.value, "id"));
        else EXPECT_THROW(check_component(c.value, "id"), InstallerError);
        if (c.relative) EXPECT_NO_THROW(check_relative(c.value, "path"));
        else EXPECT_THROW(check_relative(c.value, "path"), InstallerError);
    }
    try {
        check_component(std::string("x\0y", 3), "loader id");
        FAIL();
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, HasSubstr("loader id \"x\\0y\""));
        EXPECT_EQ(e.message.find('\0'), std::string::npos);
    }
}

class PathsFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(PathsFileTest, RemoveTreeNeverFollowsLinksOut) {
    auto outside = dir.path() / "outside";
    fs::create_directories(outside / "deep");
    write_file(outside / "keep.txt", "keep");
    write_file(outside / "deep" / "keep2.txt", "keep2");

    auto target = dir.path() / "versions" / "1.20.1-vanilla";
    fs::create_directories(target / "natives" / "x");
    write_file(target / "a.jar", "jar");
    write_file(target / "natives" / "x" / "b.so", "so");
    fs::create_directory_symlink(outside, target / "link-to-dir");
    fs::create_directory_symlink(outside, target / "natives" / "x" / "nested-link");
    fs::create_symlink(outside / "keep.txt", target / "link-to-file");
    fs::create_symlink(dir.path() / "nowhere", target / "dangling");

    remove_tree(target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(fs::exists(dir.path() / "versions"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(read_file(outside / "deep" / "keep2.txt"), "keep2");

    // A link as the target itself is removed, not what it points at; a missing path is fine.
    auto link = dir.path() / "link";
    fs::create_directory_symlink(outside, link);
    remove_tree(link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    EXPECT_NO_THROW(remove_tree(dir.path() / "missing"));

    auto file = dir.path() / "plain";
    write_file(file, "x");
    remove_tree(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PathsFileTest, WriteAtomicReplacesAndKeepsPermissions) {
    auto file = dir.path() / "launcher_profiles.json";
    write_file(file, "old content that is longer than the new one");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_atomic(file, "new");
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher_profiles.json"});

    // Through a link the real file is replaced and the link stays.
    fs::create_directory(dir.path() / "real");
    write_file(dir.path() / "real" / "p.json", "old");
    fs::create_symlink(dir.path() / "real" / "p.json", dir.path() / "p.json");
    write_atomic(dir.path() / "p.json", "through link");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "p.json"));
    EXPECT_EQ(read_file(dir.path() / "real" / "p.json"), "through link");

    auto fresh = dir.path() / "fresh.json";
    write_atomic(fresh, "");
    EXPECT_EQ(read_file(fresh), "");
}

// A file size limit makes the write fail half way, the way a full disk would.
TEST_F(PathsFileTest, FailedWriteLeavesOldFile) {
    auto file = dir.path() / "launcher_profiles.json";
    write_file(file, "{\"profiles\":{}}");
    bool threw = false;
    {
        test::FileSizeLimit limit(64);
        try {
            write_atomic(file, std::string(100000, 'x'));
        } catch (const InstallerError&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(read_file(file), "{\"profiles\":{}}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher_profiles.json"});
}

} // namespace
} // namespace brenmar::actions::paths
