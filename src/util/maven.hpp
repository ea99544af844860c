#pragma once

// The two ways the program reads a maven name "group:artifact:version". They differ for a name
// with more than two colons, and each is what its reader expects, so they stay apart:
// - a repository path splits at the first two colons: the version is the rest, colons and all;
// - an instance component splits at the first and the last colon: the artifact is the middle.
// Neither checks the parts; the caller knows what they become and what to refuse.

#include <optional>
#include <string>
#include <string_view>

namespace brenmar::util {

struct MavenParts {
    std::string_view group, artifact, version;
};

// Split at the first two colons; nothing when there are fewer than two.
std::optional<MavenParts> split_maven_path(std::string_view name);

// Split at the first and the last colon; nothing when there are fewer than two.
std::optional<MavenParts> split_maven_component(std::string_view name);

// "group/as/folders/artifact/version/artifact-version.jar": the jar's path in a repository.
std::string maven_jar_path(const MavenParts& parts);

} // namespace brenmar::util
