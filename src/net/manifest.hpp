#pragma once

// The game version manifest and a version's details, as the mirror serves them.

#include "errors.hpp"
#include "net/pending.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenmar::net::manifest {

// An instant in UTC with nanosecond precision, over the whole range of years RFC 3339 writes
// (0000 to 9999), which 64-bit nanoseconds since 1970 do not reach. Ordered by time.
struct Instant {
    std::chrono::sys_seconds seconds{};
    std::chrono::nanoseconds subsecond{}; // from 0 to just under one second past `seconds`

    Instant() = default;
    // Any time point of the system clock whose duration converts to nanoseconds without loss.
    template <class Duration>
    Instant(std::chrono::sys_time<Duration> t) // NOLINT: implicit, so that time points compare with it
        : seconds(std::chrono::floor<std::chrono::seconds>(t)),
          subsecond(std::chrono::nanoseconds(t - std::chrono::floor<std::chrono::seconds>(t))) {}

    friend auto operator<=>(const Instant&, const Instant&) = default;
};

struct LatestVersions {
    std::string old_alpha, classic_server, alpha_server, old_beta, snapshot, release, pending;
};

struct VersionDownload {
    std::string sha1;
    std::uint32_t size = 0;
    std::string url;
};

struct VersionDownloads {
    std::optional<VersionDownload> client;
    std::optional<VersionDownload> server;
};

struct VersionDetailsManifest {
    std::string type;
    std::string url;
};

struct VersionDetails {
    std::vector<VersionDetailsManifest> manifests;
    bool shared_mappings = false;
    std::string normalized_version;
    VersionDownloads downloads;
};

struct MinecraftVersion {
    std::string id;
    std::string type;
    std::string url;
    Instant release_time{};
    std::string details;

    // The intermediary game id for a side: id, or id + "-server"/"-client" when the sides
    // have separate mappings. Fetches the details document on every call.
    std::string get_id(bool server) const;
    // True unless the type is exactly "release", "snapshot" or "pending".
    bool is_historical() const;
};

struct VersionManifest {
    LatestVersions latest;
    std::vector<MinecraftVersion> versions;
};

// "server" for true, "client" for false.
inline const char* side_name(bool server) { return server ? "server" : "client"; }

// The intermediary id of game version id for one side: the id itself when both sides share their
// mappings, else the id followed by "-client" or "-server".
std::string sided_id(const std::string& id, bool shared_mappings, bool server);

// The mirror's version list, in document order.
VersionManifest fetch_versions();
// fetch_versions, started now and read later.
Pending<VersionManifest> start_versions();
// The document at the version's "details" URL.
VersionDetails fetch_version_details(const MinecraftVersion& version);
// fetch_version_details, started now and read later.
Pending<VersionDetails> start_version_details(const MinecraftVersion& version);
// The mirror's own launch document of a version id, the base of fetch_launch_json.
std::string base_launch_json_url(const std::string& id);
// The jar of one side; fails with "Version does not have download for side <side>" when absent or null.
VersionDownload fetch_side_download(const MinecraftVersion& version, bool server);
// The version of the first library whose artifact is exactly "lwjgl", searching the details'
// launch documents in order; names with fewer than three ":"-separated parts are passed over.
std::string find_lwjgl_version(const MinecraftVersion& version);

// An RFC 3339 date-time with "Z" or a numeric offset, as an instant in UTC; nullopt when the text
// does not parse.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Decoders of the strict records, also used on documents that did not come over the network.
VersionManifest parse_version_manifest(const std::string& body);
VersionDetails parse_version_details(const std::string& body);

// The game launch document: (id + "-vanilla", compact JSON text).
std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion& version);
// Fill-in merge: adds source members the target lacks, recursing into objects both hold.
void build_version_json_from_manifest(nlohmann::ordered_json& target, const nlohmann::ordered_json& source);

} // namespace brenmar::net::manifest
