#pragma once

// Path safety for names from downloaded data, and careful replacement of files and folders.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Path safety for names that come from downloaded data, and careful file replacement.
namespace brenmar::actions::paths {

// True when value can stand as one path component inside a folder: not empty, not "." or "..",
// and free of "/", "\\" and NUL.
bool is_safe_component(std::string_view value);
// Throws InstallerError naming `what` (e.g. "game version id") unless is_safe_component(value).
void check_component(std::string_view value, std::string_view what);

// True when value is a relative path with "/" separators that stays inside its folder: not empty,
// not absolute, free of "\\" and NUL, and no component is empty, "." or "..".
bool is_safe_relative(std::string_view value);
// Throws InstallerError naming `what` unless is_safe_relative(value).
void check_relative(std::string_view value, std::string_view what);

// Deletes path and everything below it. Symbolic links are removed themselves and never followed,
// so nothing outside path is touched. A missing path is not an error. Throws InstallerError.
void remove_tree(const std::filesystem::path& path);

// Replaces the file at path with bytes: a temporary file in the same folder is written, flushed to
// disk and renamed over path, so a failure leaves the old file as it was. An existing file's
// permission bits are kept, unless mode gives the bits the file gets either way. A symbolic link
// at path is replaced itself, never followed. Throws InstallerError.
void write_atomic(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);
// write_atomic of a file inside a folder built under a temporary name (staging) before it is
// renamed to target: a failure names the file where the user will find it, inside target.
void write_staged(const std::filesystem::path& staging, const std::filesystem::path& target, const std::string& name,
                  std::string_view bytes);

// Flushes a folder's entries (a rename in it) to disk, where the system lets us. Never throws.
void sync_folder(const std::filesystem::path& folder) noexcept;

// The file path stands for when a user keeps it elsewhere through symbolic links: the end of the
// chain of links, or path itself when it is none. In a folder anyone may write to that has the
// sticky bit (such as /tmp), a link is followed only when this user or the folder's owner made
// it; otherwise, and for a loop, throws InstallerError.
std::filesystem::path follow_own_link(const std::filesystem::path& path);

// Creates location with its missing parents when it does not exist and returns its canonical
// form (absolute, links resolved), below which an installation writes. Every link in location and
// its parents is followed under follow_own_link's rule. Throws InstallerError.
std::filesystem::path prepare_location(const std::filesystem::path& location);

// The same judgement of location's links, for a location that is only read: nothing is created or
// removed, and a location that does not exist (yet) is returned absolute from its first missing
// name on. Throws InstallerError.
std::filesystem::path check_location(const std::filesystem::path& location);

} // namespace brenmar::actions::paths
