#include "ui/locations.hpp"

#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace brenmar::ui {
namespace {

namespace fs = std::filesystem;

// Runs the three functions with a given HOME and working directory, restoring both after.
struct Case {
    const char* name;
    const char* home;     // nullptr: unset
    bool cwd_exists;      // false: the working directory is removed before the call
    const char* cwd_leaf; // working directory below the temp folder
};

class LocationsTest : public ::testing::Test {
  protected:
    void TearDown() override { fs::current_path(saved_); }
    fs::path saved_ = fs::current_path();
    test::TempDir tmp_;
};

TEST_F(LocationsTest, HomeAndWorkingDirectory) {
    test::ScopedEnv home("HOME", "/home/user");
    auto cwd = tmp_.path() / "x";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    auto real = fs::current_path().string();
    EXPECT_EQ(dot_minecraft_location(), "/home/user/.minecraft");
    EXPECT_EQ(current_location(), real);
    EXPECT_EQ(server_location(), real + "/server");
}

TEST_F(LocationsTest, TrailingSlashInHomeIsNotDoubled) {
    test::ScopedEnv home("HOME", "/home/user/");
    EXPECT_EQ(dot_minecraft_location(), "/home/user/.minecraft");
}

TEST_F(LocationsTest, RemovedWorkingDirectoryFallsBackToHome) {
    test::ScopedEnv home("HOME", "/home/user");
    auto cwd = tmp_.path() / "gone";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    fs::remove(cwd);
    EXPECT_EQ(current_location(), "/home/user");
    EXPECT_EQ(server_location(), "/home/user/server");
    EXPECT_EQ(dot_minecraft_location(), "/home/user/.minecraft");
}

// Such a folder cannot be shown or passed on as text; no default is better than "/".
TEST_F(LocationsTest, NonUtf8PathsGiveNoDefault) {
    test::ScopedEnv home("HOME", "/home/\xff\xfe");
    auto cwd = tmp_.path() / "\xc3\x28";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    EXPECT_EQ(dot_minecraft_location(), "");
    EXPECT_EQ(current_location(), "");
    EXPECT_EQ(server_location(), "");
}

} // namespace
} // namespace brenmar::ui
