/*
 * Splits the list into program and arguments for the two-argument run_tool; argv must not be
 * empty.
 */
#include "actions/tool.hpp"

#include "actions/server_fixture.hpp"

namespace brenmar::test {

ToolResult run_tool(const std::vector<std::string>& argv) {
    auto [status, out] = run_tool(argv.front(), {argv.begin() + 1, argv.end()});
    return {status, std::move(out)};
}

} // namespace brenmar::test
