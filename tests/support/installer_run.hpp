#pragma once

// Runs of the built installer against the metadata world, as a user or a script starts it: the
// options of a run, the fixture of the tests that make such runs, and what they look for in them.

#include "support/gate.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brenmar::test {

// The start of the last line of a run that failed.
inline const std::string ERROR_PREFIX = "Failed to load Brenmar Installer CLI: ";

// Options for running the built installer against the world: its three URLs, HOME, the working
// directory, plain log lines, no display, no proxy, and no Java installations but the search
// path's.
ProcessOptions installer_options(const MetadataWorld& world, const std::filesystem::path& home,
                                 const std::filesystem::path& cwd, std::vector<std::string> args);

// Every file below root whose name marks it as temporary (".NAME.tmp-PID-N", or ".part-"); none
// when root does not exist (yet).
std::vector<std::string> temporary_files(const std::filesystem::path& root);

// Holds every request for path at the returned gate, after sending the first head bytes of body;
// with head 0 the gate comes before any of the answer.
std::shared_ptr<Gate> hold(FixtureServer& server, const std::string& path, std::string body, std::size_t head);

// A test that runs the installer: its own world, and a new HOME and working folder for each test.
class InstallerRun : public ::testing::Test {
  protected:
    InstallerRun();

    ProcessOptions options(std::vector<std::string> args) const;
    // One run; a run still going at its time limit fails the test.
    ProcessResult installer(const ProcessOptions& options);
    // hold() on the world's server.
    std::shared_ptr<Gate> hold(const std::string& path, std::string body, std::size_t head);

    MetadataWorld world;
    TempDir tmp;
    std::filesystem::path home, work;
};

} // namespace brenmar::test
