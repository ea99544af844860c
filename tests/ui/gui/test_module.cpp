// The window module has no state of its own beside the program's: the HTTP client, the writer,
// the log, the progress, the cancel flag, the temporary-file registry and the task count are the
// executable's, which the module calls. A copy inside the module would be a second client and a
// second registry that an interruption never sees.

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace brenmar {
namespace {

TEST(WindowModule, UsesTheProgramsOneInstanceOfProcessWideState) {
    const std::filesystem::path module = std::filesystem::path(BRENMAR_BINARY).parent_path() / "libbrenmar-gui.so";
    test::ProcessOptions options;
    options.program = "/usr/bin/nm";
    options.args = {"-C", "--defined-only", module.string()};
    auto r = test::run_process(options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // Functions whose state lives behind them; each must be bound to the executable's copy.
    const char* shared[] = {
        "brenmar::net::SharedClient::operator", "brenmar::net::start_fetch(",        "brenmar::net::writer::post(",
        "brenmar::net::cancel_requests()",      "brenmar::net::progress::current()", "brenmar::log::get(",
        "brenmar::temp_files::create_beside(",  "brenmar::running_tasks()",          "brenmar::net::shut_down()",
    };
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        for (const char* name : shared)
            EXPECT_EQ(line.find(name), std::string::npos) << "the module defines " << line;
}

} // namespace
} // namespace brenmar
