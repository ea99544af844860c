#include "actions/paths.hpp"
#include "errors.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace brenmar::actions::paths {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

// A value can be a single name, a relative path, or neither. Whatever passes as a component also
// passes as a relative path, but not the other way round.
struct NameCase {
    std::string value;
    bool component;
    bool relative;
};

TEST(PathsTest, NamesFromTheServerAreJudged) {
    // Only the exact parts "." and ".." are refused, so "..." and "..a" pass. A relative path is
    // judged part by part: "a//b" and "a/" fail for an empty part, "a/../b" for the one in the
    // middle. The value with a NUL needs its length given, since the constructor would otherwise
    // stop at "a".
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
        // The checking form has to throw exactly where the asking form says false, so both are
        // held to the same table.
        if (c.component)
            EXPECT_NO_THROW(check_component(c.value, "id"));
        else
            EXPECT_THROW(check_component(c.value, "id"), InstallerError);
        if (c.relative)
            EXPECT_NO_THROW(check_relative(c.value, "path"));
        else
            EXPECT_THROW(check_relative(c.value, "path"), InstallerError);
    }
    try {
        // The message must show the NUL as the two characters \0. A raw one would cut the text
        // short wherever it is handled as a C string.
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
    // Lies beside the tree that is removed and is reachable from it only through links, so any
    // loss here means a link was followed.
    auto outside = dir.path() / "outside";
    fs::create_directories(outside / "deep");
    write_file(outside / "keep.txt", "keep");
    write_file(outside / "deep" / "keep2.txt", "keep2");

    auto target = dir.path() / "versions" / "1.20.1-vanilla";
    fs::create_directories(target / "natives" / "x");
    write_file(target / "a.jar", "jar");
    write_file(target / "natives" / "x" / "b.so", "so");
    // Links to folders stand at the top and deep inside, because the recursion meets them at
    // different levels. The dangling one must not stop the removal.
    fs::create_directory_symlink(outside, target / "link-to-dir");
    fs::create_directory_symlink(outside, target / "natives" / "x" / "nested-link");
    fs::create_symlink(outside / "keep.txt", target / "link-to-file");
    fs::create_symlink(dir.path() / "nowhere", target / "dangling");

    remove_tree(target);
    // symlink_status() does not follow links, so a link left at this name would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // The removal stops at the target and leaves its parent in place.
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

    // A target that is a plain file is removed as well.
    auto file = dir.path() / "plain";
    write_file(file, "x");
    remove_tree(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PathsFileTest, WriteAtomicReplacesAndKeepsPermissions) {
    auto file = dir.path() / "launcher_profiles.json";
    // Longer than the new content, so writing over it without cutting it off would leave a tail.
    write_file(file, "old content that is longer than the new one");
    // Mode 0640, an unusual one for a new file, so that keeping the old permissions can be told
    // from getting default ones.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_atomic(file, "new");
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The only name in the folder: no temporary file is left beside it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher_profiles.json"});

    // A link at the name is replaced itself; the file it points at stays as it was.
    fs::create_directory(dir.path() / "real");
    write_file(dir.path() / "real" / "thesis.txt", "precious");
    fs::create_symlink(dir.path() / "real" / "thesis.txt", dir.path() / "Brenmar-1.20.1.zip");
    write_atomic(dir.path() / "Brenmar-1.20.1.zip", "zip");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "Brenmar-1.20.1.zip"));
    EXPECT_EQ(read_file(dir.path() / "Brenmar-1.20.1.zip"), "zip");
    EXPECT_EQ(read_file(dir.path() / "real" / "thesis.txt"), "precious");

    auto fresh = dir.path() / "fresh.json";
    // Empty content still has to create the file.
    write_atomic(fresh, "");
    EXPECT_EQ(read_file(fresh), "");
}

// As the nobody user, so that a link has another owner than the test (which runs as root).
void as_nobody(const std::vector<std::string>& command) {
    // Clearing the groups matters because the process would otherwise keep root's supplementary
    // groups.
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    auto r = test::run_tool(argv);
    // A fatal assertion leaves only this function, so the caller goes on after a failure.
    ASSERT_EQ(r.status, 0) << r.out;
}

// The rule for following a link to a file the user keeps elsewhere: in a folder anyone may write
// to that has the sticky bit, only a link of this user or of the folder's owner.
TEST_F(PathsFileTest, LinksAreFollowedOnlyWhenTheirMakerMayBeTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links as another user";
    // Lets the nobody user pass through the temporary folder to the case folders inside it. The
    // bits are added to those already set.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    const fs::path real = dir.path() / "real.json";
    write_file(real, "{}");
    struct Case {
        // Also the name of the folder made for the case, which the chain check after the loop uses
        // again.
        std::string name;
        fs::perms mode;        // of the folder holding the link
        bool folder_of_nobody; // the folder belongs to nobody
        bool link_of_nobody;   // the link belongs to nobody
        bool followed;
    };
    const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
    // Nobody's link is refused in just one row: the folder is shared and sticky, and the link's
    // owner is neither this user nor the folder's owner. Giving the folder to nobody as well makes
    // the same link acceptable.
    const Case cases[] = {
        {"own folder, own link", fs::perms::owner_all, false, false, true},
        {"own folder, nobody's link", fs::perms::owner_all, false, true, true},
        {"shared folder, own link", sticky, false, false, true},
        {"shared folder, nobody's link", sticky, false, true, false},
        {"nobody's shared folder, nobody's link", sticky, true, true, true},
        {"world-writable without the sticky bit", fs::perms::all, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        fs::create_directory(folder);
        // Open to everyone first, or nobody could not create the link. The mode and owner under
        // test are set only once the link exists.
        fs::permissions(folder, fs::perms::all);
        const fs::path link = folder / "launcher_profiles.json";
        if (c.link_of_nobody)
            as_nobody({"ln", "-s", real.string(), link.string()});
        else
            fs::create_symlink(real, link);
        if (c.folder_of_nobody) {
            // Changes the folder alone. The link in it keeps the owner it was made with.
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        fs::permissions(folder, c.mode);
        if (c.followed) {
            EXPECT_EQ(follow_own_link(link), real);
        } else {
            try {
                follow_own_link(link);
                ADD_FAILURE() << "followed";
            } catch (const InstallerError& e) {
                EXPECT_EQ(e.message, "Refusing to follow the link \"" + link.string() +
                                         "\": another user made it in \"" + folder.string() +
                                         "\", a folder anyone may write to");
            }
        }
    }
    // A chain is judged link by link; a plain file and a missing one stand for themselves.
    const fs::path shared = dir.path() / "shared folder, nobody's link";
    // The first link belongs to this user and passes. The second, in the shared folder, belongs to
    // nobody, so the whole chain is refused.
    fs::create_symlink(shared / "launcher_profiles.json", dir.path() / "chain.json");
    EXPECT_THROW(follow_own_link(dir.path() / "chain.json"), InstallerError);
    // A relative target counts from the folder of the link, not from the working directory.
    fs::create_symlink("real.json", dir.path() / "relative.json");
    EXPECT_EQ(follow_own_link(dir.path() / "relative.json"), real);
    EXPECT_EQ(follow_own_link(real), real);
    EXPECT_EQ(follow_own_link(dir.path() / "missing.json"), dir.path() / "missing.json");
    // Points at itself, so the walk must end with an error and not go on forever.
    fs::create_symlink("loop.json", dir.path() / "loop.json");
    EXPECT_THROW(follow_own_link(dir.path() / "loop.json"), InstallerError);
}

// The location is made canonical under the same rule, for the location and each of its parents:
// another user's link in a shared sticky folder is refused before anything is made through it,
// while the user's own links, and ".." after them, resolve as the kernel resolves them.
TEST_F(PathsFileTest, LocationFollowsOnlyLinksWhoseMakerMayBeTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links as another user";
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path victim = dir.path() / "victim";
    fs::create_directory(victim);
    as_nobody({"ln", "-s", victim.string(), (shared / "srv").string()});

    for (const fs::path& location : {shared / "srv", shared / "srv" / "new" / "deeper", shared / "srv" / ".."}) {
        SCOPED_TRACE(location.string());
        try {
            prepare_location(location);
            ADD_FAILURE() << "followed";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, "Refusing to follow the link \"" + (shared / "srv").string() +
                                     "\": another user made it in \"" + shared.string() +
                                     "\", a folder anyone may write to");
        }
    }
    EXPECT_TRUE(names_in(victim).empty());
    // Judged the same way where the location is only read (server run), which creates nothing.
    EXPECT_THROW(check_location(shared / "srv" / "x"), InstallerError);
    EXPECT_EQ(check_location(dir.path() / "missing" / "x"), dir.path() / "missing" / "x");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    // The same link through a link of the user's own, given relative to the working folder.
    fs::create_directory_symlink(shared, dir.path() / "mine");
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_THROW(prepare_location("mine/srv/x"), InstallerError);
    EXPECT_EQ(prepare_location("mine/made/../made/here/"), shared / "made" / "here");
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_directory(shared / "made" / "here"));
    EXPECT_TRUE(names_in(victim).empty());

    // A link the folder's owner made, and one in a folder without the sticky bit, are followed.
    fs::create_directory_symlink(victim, shared / "owners");
    EXPECT_EQ(prepare_location(shared / "owners" / "a"), victim / "a");
    const fs::path open = dir.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    as_nobody({"ln", "-s", victim.string(), (open / "srv").string()});
    EXPECT_EQ(prepare_location(open / "srv"), victim);

    // A file on the way, and a loop, are I/O errors.
    write_file(dir.path() / "file", "x");
    EXPECT_THROW(prepare_location(dir.path() / "file" / "x"), InstallerError);
    fs::create_symlink("loop", dir.path() / "loop");
    EXPECT_THROW(prepare_location(dir.path() / "loop" / "x"), InstallerError);
}

// A file size limit makes the write fail half way, the way a full disk would.
TEST_F(PathsFileTest, FailedWriteLeavesOldFile) {
    auto file = dir.path() / "launcher_profiles.json";
    // Written before the limit is set, so it is complete whatever happens later.
    write_file(file, "{\"profiles\":{}}");
    bool threw = false;
    {
        // 100000 bytes against a limit of 64, so the write cannot finish. The limit is lifted at
        // the end of the block.
        test::FileSizeLimit limit(64);
        try {
            write_atomic(file, std::string(100000, 'x'));
        } catch (const InstallerError&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    // The old content survives only if the new one is written somewhere else first and takes the
    // name once it is complete.
    EXPECT_EQ(read_file(file), "{\"profiles\":{}}");
    // The half-written copy has to be removed on the error path too.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher_profiles.json"});
}

} // namespace
} // namespace brenmar::actions::paths
