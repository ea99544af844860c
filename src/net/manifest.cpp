/*
 * Fetches the game version list and per-version documents from the mirror, decodes them into
 * records and builds launch documents from them. A version's "details" URL leads to its details
 * record, whose manifest entries point on to launch documents and whose downloads describe the
 * jars. The read_ functions turn one JSON value into one record and are shared by the blocking
 * fetch_, the pending start_ and the parse_ functions, so all three decode alike. No result is
 * kept here between calls: finding the LWJGL version and building the launch document each fetch
 * the details again.
 */
#include "net/manifest.hpp"

#include "net/decode.hpp"
#include "net/http.hpp"
#include "net/json_fetch.hpp"
#include "settings.hpp"

#include <fmt/format.h>

namespace brenmar::net::manifest {

namespace {

using decode::Value;

// Reads exactly n digits at pos.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    // The length is checked up front, so the loop can index freely. pos and out change only on
    // success; a failed read leaves both as they were.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

// Steps over one expected character. At the end of the text or on another character it returns
// false and pos stays, so calls chain with || and stop at the first mismatch.
bool literal(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

} // namespace

// Walks the text once from left to right with pos as the cursor, each step taking up where the
// last one ended. Syntax is checked first and ranges at the end, so month 13 gets through the
// digit reads and is refused by the calendar check.
std::optional<Instant> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y, mo, d, h, mi, sec;
    if (!digits(s, pos, 4, y) || !literal(s, pos, '-') || !digits(s, pos, 2, mo) || !literal(s, pos, '-') ||
        !digits(s, pos, 2, d))
        return std::nullopt;
    // A lower-case "t" and a space are accepted between date and time as well as "T".
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, h) || !literal(s, pos, ':') || !digits(s, pos, 2, mi) || !literal(s, pos, ':') ||
        !digits(s, pos, 2, sec))
        return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The weight of the first fraction digit in nanoseconds. It shrinks tenfold per digit:
        // ".25" gives 2 * 100,000,000 + 5 * 10,000,000 = 250,000,000. After nine digits it reaches
        // 0, so further digits are consumed but add nothing, and the sum stays below one second.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale; // digits past nanoseconds are dropped
            scale /= 10;
            ++pos;
        }
        // A dot must be followed by at least one digit: "12:00:00.Z" is refused.
        if (pos == start) return std::nullopt;
    }
    // The zone is mandatory. "Z" leaves the offset at 0, and a text that ends after the seconds
    // gives nullopt.
    int offset_minutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh) || !literal(s, pos, ':') || !digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // Trailing text after the zone makes the whole value invalid, even a single space.
    if (pos != s.size()) return std::nullopt;

    // The date is built unchecked and tested by ok() below, which knows month lengths and leap
    // years: 2023-02-29 fails, 2024-02-29 passes.
    year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (:60) is held as the first instant of the next minute.
    if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    Instant instant;
    // The offset is subtracted because local time runs ahead of UTC by that amount: 12:00:00+02:00
    // has offset 120 and becomes 10:00:00 UTC. The sum may cross into a neighbouring day or year.
    instant.seconds = sys_days(date) + hours(h) + minutes(mi) + seconds(sec) - minutes(offset_minutes);
    instant.subsecond = nanoseconds(nanos);
    return instant;
}

namespace {

LatestVersions read_latest(const Value& v) {
    LatestVersions l;
    l.old_alpha = v.field("old_alpha").string();
    l.classic_server = v.field("classic_server").string();
    l.alpha_server = v.field("alpha_server").string();
    l.old_beta = v.field("old_beta").string();
    l.snapshot = v.field("snapshot").string();
    l.release = v.field("release").string();
    l.pending = v.field("pending").string();
    return l;
}

MinecraftVersion read_version(const Value& v) {
    MinecraftVersion m;
    m.id = v.field("id").string();
    m.type = v.field("type").string();
    m.url = v.field("url").string();
    Value time = v.field("releaseTime");
    std::string text = time.string();
    auto instant = parse_rfc3339(text);
    // The dereference below relies on invalid() not returning, since instant is empty here.
    if (!instant) time.invalid(fmt::format("expected an RFC 3339 date-time, found \"{}\"", text));
    m.release_time = *instant;
    m.details = v.field("details").string();
    return m;
}

VersionManifest read_manifest(const Value& v) {
    VersionManifest m;
    m.latest = read_latest(v.field("latest"));
    m.versions = v.field("versions").array(read_version);
    return m;
}

VersionDownload read_download(const Value& v) {
    VersionDownload d;
    d.sha1 = v.field("sha1").string();
    d.size = v.field("size").u32();
    d.url = v.field("url").string();
    return d;
}

VersionDetails read_details(const Value& v) {
    VersionDetails d;
    d.manifests = v.field("manifests").array([](const Value& m) {
        return VersionDetailsManifest{m.field("type").string(), m.field("url").string()};
    });
    d.shared_mappings = v.field("sharedMappings").boolean();
    d.normalized_version = v.field("normalizedVersion").string();
    Value downloads = v.field("downloads");
    // A side without an entry leaves its optional empty. That is no decoding error; it is reported
    // only when fetch_side_download asks for that side.
    if (auto client = downloads.optional_field("client")) d.downloads.client = read_download(*client);
    if (auto server = downloads.optional_field("server")) d.downloads.server = read_download(*server);
    return d;
}

} // namespace

// With separate mappings, "b1.7.3" for the server becomes "b1.7.3-server"; with shared mappings
// both sides get "b1.7.3".
std::string sided_id(const std::string& id, bool shared_mappings, bool server) {
    return shared_mappings ? id : id + "-" + side_name(server);
}

std::string MinecraftVersion::get_id(bool server) const {
    return sided_id(id, fetch_version_details(*this).shared_mappings, server);
}

bool MinecraftVersion::is_historical() const { return type != "release" && type != "snapshot" && type != "pending"; }

VersionManifest fetch_versions() {
    return fetch_record(settings::manifest_url() + "/mc-versions/version_manifest.json", read_manifest);
}

// Uses the same URL and decoder as fetch_versions; change them together, or the two forms give
// different lists.
Pending<VersionManifest> start_versions() {
    return start_record(settings::manifest_url() + "/mc-versions/version_manifest.json", read_manifest);
}

VersionDetails fetch_version_details(const MinecraftVersion& version) {
    return fetch_record(version.details, read_details);
}

Pending<VersionDetails> start_version_details(const MinecraftVersion& version) {
    return start_record(version.details, read_details);
}

// Only the id passes through path_segment; the slashes of the fixed path must stay separators.
std::string base_launch_json_url(const std::string& id) {
    return fmt::format("{}/mc-versions/version/manifest/{}.json", settings::manifest_url(), path_segment(id));
}

VersionManifest parse_version_manifest(const std::string& body) { return decode::read_record(body, read_manifest); }

VersionDetails parse_version_details(const std::string& body) { return decode::read_record(body, read_details); }

VersionDownload fetch_side_download(const MinecraftVersion& version, bool server) {
    VersionDetails details = fetch_version_details(version);
    // A reference into the local details record, so the move below hands over its strings without
    // copying them. The record is not used again.
    std::optional<VersionDownload>& download = server ? details.downloads.server : details.downloads.client;
    if (!download) throw InstallerError(std::string("Version does not have download for side ") + side_name(server));
    return std::move(*download);
}

std::string find_lwjgl_version(const MinecraftVersion& version) {
    VersionDetails details = fetch_version_details(version);
    // Documents are fetched one at a time and the search ends at the first match, so later entries
    // cost no request. Documents or libraries of an unexpected shape are skipped, not treated as
    // failures.
    for (const VersionDetailsManifest& entry : details.manifests) {
        nlohmann::ordered_json doc = fetch_json(entry.url);
        if (!doc.is_object()) continue;
        auto libraries = doc.find("libraries");
        if (libraries == doc.end() || !libraries->is_array()) continue;
        for (const auto& library : *libraries) {
            if (!library.is_object()) continue;
            auto name = library.find("name");
            if (name == library.end() || !name->is_string()) continue;
            const std::string& text = name->get_ref<const std::string&>();
            // group:artifact:version[:classifier]; a name with fewer parts is no LWJGL library.
            std::size_t first = text.find(':');
            if (first == std::string::npos) continue;
            std::size_t second = text.find(':', first + 1);
            if (second == std::string::npos) continue;
            // The group is not looked at, and the artifact must match in full:
            // "org.lwjgl:lwjgl:3.3.1:natives-linux" gives "3.3.1", while
            // "org.lwjgl:lwjgl-glfw:3.3.1" is passed over.
            if (std::string_view(text).substr(first + 1, second - first - 1) != "lwjgl") continue;
            std::size_t third = text.find(':', second + 1);
            return text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
        }
    }
    throw InstallerError("Unable to find lwjgl version for Minecraft " + version.id);
}

// The target wins every conflict. Merging {"a":2,"o":{"y":2},"b":3} into {"a":1,"o":{"x":1}} gives
// {"a":1,"o":{"x":1,"y":2},"b":3}. Arrays are not joined: one the target already has stays as it
// is. Both arguments are expected to be objects.
void build_version_json_from_manifest(nlohmann::ordered_json& target, const nlohmann::ordered_json& source) {
    // Through the index, so that merging two large objects is not a walk of one per member of the other.
    decode::MemberIndex members(target);
    for (auto it = source.begin(); it != source.end(); ++it) {
        nlohmann::ordered_json* existing = members.find(it.key());
        if (!existing) {
            members.member(it.key()) = it.value();
        } else if (existing->is_object() && it.value().is_object()) {
            // Equal values need no work; objects that differ merge member by member.
            build_version_json_from_manifest(*existing, it.value());
        }
    }
}

std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion& version) {
    nlohmann::ordered_json base = fetch_json(base_launch_json_url(version.id));
    if (!base.is_object()) throw InstallerError("Error while fetching launch json from manifest");

    VersionDetails details = fetch_version_details(version);
    // The order of entries matters: a member missing from the base comes from the first document
    // that has it, and later ones can only fill what is still absent. Documents that are not
    // objects are ignored.
    for (const VersionDetailsManifest& entry : details.manifests) {
        nlohmann::ordered_json doc = fetch_json(entry.url);
        if (doc.is_object()) build_version_json_from_manifest(base, doc);
    }

    // Filtering comes after the merge because the library list may have come from the base or from
    // one of the merged documents. A missing list is accepted; any other type than an array is an
    // error.
    if (auto libraries = base.find("libraries"); libraries != base.end()) {
        if (!libraries->is_array()) throw InstallerError("Libraries should be an array");
        nlohmann::ordered_json kept = nlohmann::ordered_json::array();
        for (auto& library : *libraries) {
            bool excluded = false;
            if (library.is_object()) {
                auto name = library.find("name");
                // Only this exact coordinate is dropped; other versions of the artifact stay.
                excluded = name != library.end() && name->is_string() && *name == "org.ow2.asm:asm-all:4.1";
            }
            if (!excluded) kept.push_back(std::move(library));
        }
        *libraries = std::move(kept);
    }

    std::string id = version.id + "-vanilla";
    // Replaces whatever "id" the merged document carried, so the text and the returned id agree.
    base["id"] = id;
    // dump() throws on strings that are not valid UTF-8; the library's exception is turned into
    // the program's own error here.
    try {
        return {id, base.dump()};
    } catch (const nlohmann::json::exception& e) {
        throw json_error(e);
    }
}

} // namespace brenmar::net::manifest
