#pragma once

// Runs an external tool (unzip, jar, xclip) with an argument list and collects what it prints.

#include <string>
#include <vector>

namespace brenmar::test {

struct ToolResult {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    std::string out; // standard output and standard error together
};

// Starts argv[0] found on PATH with standard input from /dev/null and waits for it, as long as
// run_process does.
ToolResult run_tool(const std::vector<std::string>& argv);

} // namespace brenmar::test
