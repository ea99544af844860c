#pragma once

// The fixture of the HTTP client's tests: a folder and a server of the test's own, and none of the
// machine's proxy variables.

#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace brenmar::net {

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class ClientTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::FixtureServer server;
    // The proxy variables of the machine must not route the test's requests elsewhere.
    test::ScopedEnv env[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
                              {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
                              {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
};

} // namespace brenmar::net
