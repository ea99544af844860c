#pragma once

// The check that a file about to be downloaded fits where it goes, made before the download starts.

#include <cstdint>
#include <filesystem>

namespace brenmar::actions {

// Refuses a file of size bytes that the free space where it goes cannot hold, before any of it is
// written: "server.jar needs 48 MiB in /srv/game; 3 MiB free", with the NoSpace cause. The nearest
// folder of the file's that exists is asked; a file system that cannot tell is taken to have room.
void check_free_space(const std::filesystem::path& file, std::uint64_t size);

} // namespace brenmar::actions
