// The words of I/O errors, as the program reports them.

#include "errors.hpp"
#include "support/tempdir.hpp"
#include "temp_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace brenmar {
namespace {

// An I/O error says what was being done: "creating" a file, "creating folder" for a folder. Here
// the temporary name beside a target in a folder that is not there, reported as the target.
TEST(IoErrors, TheVerbTellsAFileFromAFolder) {
    test::TempDir dir;
    const std::filesystem::path target = dir.path() / "gone" / "instance.cfg";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string verb;
    };
    const Case cases[] = {
        {"file", [&] { temp_files::create_beside(target); }, "creating"},
        {"folder", [&] { temp_files::create_folder_beside(target); }, "creating folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.make();
            ADD_FAILURE() << "made";
        } catch (const InstallerError& e) {
            // Named as the user knows it, not by the temporary name beside it.
            EXPECT_EQ(e.message,
                      "I/O error: " + c.verb + " \"" + target.string() + "\": No such file or directory (os error 2)");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
} // namespace brenmar
