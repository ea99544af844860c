// The network core reads from the bottom up: a file pair (x.hpp and x.cpp) includes only pairs
// below it, so no two of them include each other, directly or around a loop.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;

TEST(NetLayout, NoFilePairIncludesItselfAroundALoop) {
    const fs::path net = fs::path(BRENMAR_SOURCE_DIR) / "src" / "net";
    std::map<std::string, std::set<std::string>> includes; // pair -> pairs it includes
    const std::regex include(R"re(^#include "net/([a-z_]+)\.hpp")re");
    for (const auto& entry : fs::directory_iterator(net)) {
        const std::string pair = entry.path().stem().string();
        std::ifstream in(entry.path());
        includes[pair];
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, include) && m[1] != pair) includes[pair].insert(m[1]);
        }
    }
    ASSERT_GT(includes.size(), 5u) << "no sources found in " << net;
    // Depth-first search; a pair met again while it is on the path closes a loop.
    std::map<std::string, int> state; // 1: on the path, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& pair) {
        state[pair] = 1;
        path.push_back(pair);
        for (const auto& next : includes[pair]) {
            if (state[next] == 1) {
                std::string loop;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
                    loop += *it + " -> ";
                ADD_FAILURE() << "include loop: " << loop << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[pair] = 2;
    };
    for (const auto& [pair, _] : includes)
        if (state[pair] == 0) visit(pair);
}

} // namespace
} // namespace brenmar::net
