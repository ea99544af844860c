/*
 * Splits colon-separated names in two ways, compares the results as text, and builds jar paths
 * from the parts.
 */
#include "util/maven.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenmar::util {
namespace {

// The "|" occurs in none of the names, so a colon kept inside a part stays visible in the result.
std::string shown(const std::optional<MavenParts>& parts) {
    if (!parts) return "none";
    return std::string(parts->group) + "|" + std::string(parts->artifact) + "|" + std::string(parts->version);
}

// Both need two colons, and empty parts are allowed. The path split cuts at the first two colons,
// the component split at the first and the last: the extra part of g:a:v:classifier lands in the
// version or in the artifact.
TEST(Maven, TheTwoSplitsAgreeOnThreePartsAndDifferBeyond) {
    struct Case {
        const char* name;
        const char* path;      // split_maven_path
        const char* component; // split_maven_component
    } cases[] = {
        {"net.fabricmc:fabric-loader:0.16.0", "net.fabricmc|fabric-loader|0.16.0", "net.fabricmc|fabric-loader|0.16.0"},
        {"g:a:v:classifier", "g|a|v:classifier", "g|a:v|classifier"},
        {"g::", "g||", "g||"},
        {"g:a", "none", "none"},
        {"plain", "none", "none"},
        {"", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(split_maven_path(c.name)), c.path) << c.name;
        EXPECT_EQ(shown(split_maven_component(c.name)), c.component) << c.name;
    }
}

TEST(Maven, AJarPathHasTheGroupAsFolders) {
    // Only the group's dots become slashes; the version keeps its own.
    EXPECT_EQ(maven_jar_path(*split_maven_path("net.fabricmc:fabric-loader:0.16.0")),
              "net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar");
    EXPECT_EQ(maven_jar_path(*split_maven_path("org:intermediary:1.20.1")),
              "org/intermediary/1.20.1/intermediary-1.20.1.jar");
}

} // namespace
} // namespace brenmar::util
