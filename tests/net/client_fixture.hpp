#pragma once

// The fixture of the HTTP client's tests: a folder and a server of the test's own, and none of the
// machine's proxy variables.

#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brenmar::net {

class ClientTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::FixtureServer server;
    // The proxy variables of the machine must not route the test's requests elsewhere.
    test::ScopedEnv env = test::without_proxies();
};

} // namespace brenmar::net
