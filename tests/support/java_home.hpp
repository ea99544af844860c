#pragma once

// Stand-in Java homes for the tests that choose or start a Java: a `release` file and a bin/java
// shell script that answers a version probe as a JVM does and records every start.

#include <filesystem>
#include <optional>
#include <string>

namespace brenmar::test {

struct JavaHome {
    // JAVA_VERSION of the release file; none writes no release file.
    std::optional<std::string> release;
    // java.version in the answer to -XshowSettings:properties; empty answers with no version.
    std::string answers = "17.0.9";
    std::string vendor = "Stand-in Vendor";
    // The probe never answers (the script sleeps instead).
    bool hangs = false;
    // The status a start other than a probe ends with.
    int status = 0;
    // A start other than a probe waits for a signal (20 s at most) before it ends.
    bool waits = false;
};

// Makes the home at path. Its bin/java appends a line to path/probes for each version probe and
// writes, for any other start, its process id, working directory and arguments ("[arg]" lines)
// to path/run; a start that is given SIGTERM adds "TERM" there and ends with 143. Returns
// path/bin/java.
std::filesystem::path make_java_home(const std::filesystem::path& path, const JavaHome& spec);

// The probes path's java answered so far (lines of path/probes).
int probes_of(const std::filesystem::path& path);

} // namespace brenmar::test
