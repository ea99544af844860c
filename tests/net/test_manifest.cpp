/*
 * Tests fetching, strict decoding and merging of the version manifest, version details and launch
 * documents, plus RFC 3339 times. In the fixture tests a MetadataWorld serves the documents: a
 * test replaces one with serve(), calls a fetch function, then compares the result, the error
 * message or the list of requested paths. A served document stays until it is replaced, so loops
 * either overwrite the same path or put the original back. Recorded requests add up until
 * clear_requests(), which has to come before the call being counted. The time parsing,
 * is_historical and merge tests work on values alone and need no world.
 */
#include "net/manifest.hpp"

#include "net/http.hpp"
#include "net/meta.hpp"

#include "support/error_of.hpp"
#include "support/metadata_world.hpp"
#include "support/scoped_env.hpp"
#include "util/string.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zip.h>

namespace brenmar::net::manifest {
// For readable failures.
void PrintTo(const Instant& i, std::ostream* os) {
    *os << i.seconds.time_since_epoch().count() << " s + " << i.subsecond.count() << " ns";
}
} // namespace brenmar::net::manifest

namespace brenmar::test {
namespace {

using namespace std::chrono;
using namespace net::manifest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using util::replace_all;

// Each test gets a fixture of its own, so documents replaced in one test's world do not reach the
// next test.
class ManifestTest : public ::testing::Test {
  protected:
    MetadataWorld world;
    // Initialised from world, so it must be declared after it. Members are destroyed in reverse
    // order, which means env goes away while world still exists.
    ScopedEnv env = world.use();

    // A path without the host, the form that both serve() and requests() use.
    std::string details_path(const std::string& id) { return "/mirror/details/" + id + ".json"; }
};

// Checks values, order and traffic of one fetch against the world's unaltered manifest.
TEST_F(ManifestTest, FetchVersionsDecodesTheManifestInDocumentOrder) {
    VersionManifest manifest = fetch_versions();
    EXPECT_EQ(manifest.latest.release, "1.20.1");
    EXPECT_EQ(manifest.latest.snapshot, "23w31a");
    // An empty text is a valid value here. Leaving the member out or sending null for a text is an
    // error, as the strict decoding tests below show.
    EXPECT_EQ(manifest.latest.pending, "");
    std::vector<std::string> ids;
    for (const auto& v : manifest.versions)
        ids.push_back(v.id);
    // ElementsAre checks count and order together. Other tests index into this order: versions[1]
    // is 1.20.1 and versions[4] is a0.2.8.
    EXPECT_THAT(ids, ::testing::ElementsAre("23w31a", "1.20.1", "1.2.5", "b1.7.3", "a0.2.8"));

    const MinecraftVersion& alpha = manifest.versions.back();
    EXPECT_EQ(alpha.type, "alpha_server");
    EXPECT_EQ(alpha.details, world.manifest_url() + "/details/a0.2.8.json");
    // 20:00:00.500 at +02:00 is 18:00:00.500 UTC.
    EXPECT_EQ(alpha.release_time, sys_days(2010y / August / 25) + 18h + 500ms);
    // The whole list is compared, so an extra request, such as one for a version's details, would
    // fail here too.
    EXPECT_EQ(world.server().requests(), std::vector<std::string>{"/mirror/mc-versions/version_manifest.json"});
}

// Record decoding is strict: every failure names the member and where it is, plus the URL.
TEST_F(ManifestTest, StrictDecodingFailuresNameTheMember) {
    // A complete "latest" record, so that a failure in a versions case can only come from the
    // version entry under test.
    const std::string latest =
        R"("latest":{"old_alpha":"a","classic_server":"c","alpha_server":"s","old_beta":"b","snapshot":"n","release":"r","pending":"p"})";
    const std::string version =
        R"({"id":"1.0","type":"release","url":"u","releaseTime":"2023-06-12T13:25:51+00:00","details":"d"})";
    // Puts an intact version ahead of the one under test. The broken entry is therefore at index
    // 1, and the expected places read $.versions[1], which also shows that the index is really
    // counted.
    auto manifest = [&](const std::string& v) { return "{" + latest + R"(,"versions":[)" + version + "," + v + "]}"; };
    const std::string details = R"({"manifests":[{"type":"t","url":"u"}],"sharedMappings":true,"normalizedVersion":"n",
        "downloads":{"client":{"sha1":"x","size":SIZE,"url":"u"}}})";
    // The size is pasted in as raw JSON text, so 12.0, 1e3 or a quoted "12" reaches the decoder
    // exactly as spelled.
    auto with_size = [&](const std::string& size) { return replace_all(details, "SIZE", size); };
    // Details without "downloads" and with one more member: read whole, they fail on the missing
    // member; past a limit they are refused unread.
    auto lacking_downloads = [](const std::string& extra) {
        // The text in extra is spliced in as the value of an unknown member and must be valid JSON
        // by itself.
        return R"({"manifests":[],"sharedMappings":true,"normalizedVersion":"n","extra":)" + extra + "}";
    };
    // The root object around it counts as a level as well: nested(127) makes a document 128 levels
    // deep, the deepest accepted, and nested(128) makes 129.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto holding = [](std::size_t values) {
        // The root, its three members and the array come before the array's elements.
        std::string zeros = "[";
        // Starts at 5 for the values already present, so holding(1'000'000) appends 999,995 zeros
        // and the document has exactly 1,000,000 values. The argument must be above 5: with no
        // zeros added, the step after the loop would overwrite the opening bracket.
        for (std::size_t i = 5; i < values; ++i)
            zeros += "0,";
        // Turns the comma after the last zero into the closing bracket.
        zeros.back() = ']';
        return zeros;
    };

    struct Case {
        const char* what;
        bool is_manifest;
        std::string body;
        // Only a part of the expected message. The prefix with the URL is the same for all cases
        // and is checked separately.
        std::string message;
    };
    // An integer out of range is an invalid value, while a number written with a fraction or
    // exponent is an invalid type even if it is whole: 4294967296 (2 to the 32nd) and -1 fall in
    // the first group, 12.0 and 1e3 in the second. The 14 in the "pending" case is the length of
    // the removed text, comma included, and must follow any change to it.
    const std::vector<Case> cases = {
        {"missing member", true, manifest(replace_all(version, R"("releaseTime":"2023-06-12T13:25:51+00:00",)", "")),
         R"(missing field "releaseTime" at $.versions[1])"},
        {"missing latest member", true, manifest(version).replace(manifest(version).find(R"(,"pending":"p")"), 14, ""),
         R"(missing field "pending" at $.latest)"},
        {"wrong type", true, manifest(replace_all(version, R"("id":"1.0")", R"("id":1.0)")),
         "invalid type at $.versions[1].id: expected a string, found a floating point number"},
        {"null for a text", true, manifest(replace_all(version, R"("url":"u")", R"("url":null)")),
         "invalid type at $.versions[1].url: expected a string, found null"},
        {"versions not an array", true, "{" + latest + R"(,"versions":{}})",
         "invalid type at $.versions: expected an array, found an object"},
        {"member given twice", true,
         manifest(replace_all(version, R"("type":"release")", R"("type":"release","type":"old_beta")")),
         R"(duplicate field "type" at $.versions[1])"},
        {"unparsable releaseTime", true, manifest(replace_all(version, "2023-06-12T13:25:51+00:00", "2023-06-12 noon")),
         R"(invalid value at $.versions[1].releaseTime: expected an RFC 3339 date-time, found "2023-06-12 noon")"},
        {"releaseTime without offset", true, manifest(replace_all(version, "+00:00", "")),
         "invalid value at $.versions[1].releaseTime"},
        {"size one above the unsigned 32-bit range", false, with_size("4294967296"),
         "invalid value at $.downloads.client.size: expected an unsigned 32-bit integer, found 4294967296"},
        {"negative size", false, with_size("-1"),
         "invalid value at $.downloads.client.size: expected an unsigned 32-bit integer, found -1"},
        {"size with a fraction", false, with_size("12.0"),
         "invalid type at $.downloads.client.size: expected an unsigned 32-bit integer, found a floating point number"},
        {"size with an exponent", false, with_size("1e3"),
         "invalid type at $.downloads.client.size: expected an unsigned 32-bit integer, found a floating point number"},
        {"size beyond 64 bits", false, with_size("123456789012345678901234567890"),
         "invalid type at $.downloads.client.size"},
        {"size as text", false, with_size(R"("12")"),
         "invalid type at $.downloads.client.size: expected an unsigned 32-bit integer, found a string"},
        {"boolean as text", false,
         replace_all(with_size("1"), R"("sharedMappings":true)", R"("sharedMappings":"true")"),
         "invalid type at $.sharedMappings: expected a boolean, found a string"},
        {"member given twice in a download", false,
         replace_all(with_size("1"), R"("sha1":"x")", R"("sha1":"x","sha1":"y")"),
         R"(duplicate field "sha1" at $.downloads.client)"},
        {"missing downloads", false, R"({"manifests":[],"sharedMappings":true,"normalizedVersion":"n"})",
         R"(missing field "downloads" at $)"},
        {"manifest entry without url", false,
         replace_all(with_size("1"), R"({"type":"t","url":"u"})", R"({"type":"t"})"),
         R"(missing field "url" at $.manifests[0])"},
        {"128 levels deep", false, lacking_downloads(nested(127)), R"(missing field "downloads" at $)"},
        {"129 levels deep", false, lacking_downloads(nested(128)),
         "recursion limit exceeded: nesting deeper than 128 levels"},
        {"1000000 values", false, lacking_downloads(holding(1'000'000)), R"(missing field "downloads" at $)"},
        {"1000001 values", false, lacking_downloads(holding(1'000'001)), "the document has more than 1000000 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two kinds of case use different paths. A broken manifest left behind by an earlier
        // case does not disturb the details cases, because world.version() does not request the
        // manifest.
        std::string path = c.is_manifest ? "/mirror/mc-versions/version_manifest.json" : details_path("1.20.1");
        world.server().serve(path, c.body);
        std::string message = error_of([&] {
            if (c.is_manifest)
                fetch_versions();
            else
                fetch_version_details(world.version("1.20.1"));
        });
        // The URL in the message must be that of the document which failed to decode, so this also
        // checks which request is blamed.
        EXPECT_THAT(message, StartsWith("error decoding response body for url (" + world.url() + path + "): "));
        EXPECT_THAT(message, HasSubstr(c.message));
    }
}

// Every required member of every strictly read record, left out of the world's document one at a
// time, fails the fetch naming the member and the record's place.
TEST_F(ManifestTest, EveryRequiredMemberLeftOutIsNamedWithItsPlace) {
    // One row for each kind of record. The members listed are those whose absence must be an
    // error.
    struct Record {
        std::string path;    // the document on the server
        std::string pointer; // the record within it
        std::string place;   // the record's place as a failure names it
        std::vector<std::string> members;
        std::function<void()> fetch;
    };
    const std::string manifest = "/mirror/mc-versions/version_manifest.json";
    const std::function<void()> versions = [] { fetch_versions(); };
    // Captures the fixture by reference and looks the version up at each call. Both this and
    // versions are shared by several rows.
    const std::function<void()> details = [&] { fetch_version_details(world.version("1.20.1")); };
    // Where a record sits in a list of several, a later element is used, such as /versions/4 or
    // /2, so that a place with a fixed index of 0 would not pass.
    const std::vector<Record> records = {
        {manifest, "", "$", {"latest", "versions"}, versions},
        {manifest,
         "/latest",
         "$.latest",
         {"old_alpha", "classic_server", "alpha_server", "old_beta", "snapshot", "release", "pending"},
         versions},
        {manifest, "/versions/4", "$.versions[4]", {"id", "type", "url", "releaseTime", "details"}, versions},
        {details_path("1.20.1"), "", "$", {"manifests", "sharedMappings", "normalizedVersion", "downloads"}, details},
        {details_path("1.20.1"), "/manifests/0", "$.manifests[0]", {"type", "url"}, details},
        {details_path("1.20.1"), "/downloads/client", "$.downloads.client", {"sha1", "size", "url"}, details},
        {details_path("1.20.1"), "/downloads/server", "$.downloads.server", {"sha1", "size", "url"}, details},
        {"/meta/v3/versions/intermediary",
         "/1",
         "$[1]",
         {"version", "stable", "maven"},
         [] { net::meta::fetch_intermediary_versions(); }},
        {"/meta/v3/versions/quilt-loader",
         "/2",
         "$[2]",
         {"version", "stable", "maven", "separator", "build"},
         [] { net::meta::fetch_loader_versions(); }},
        {"/meta/v3/versions/libraries/b1.7.3-client",
         "/1",
         "$[1]",
         {"name", "url"},
         [] { net::meta::fetch_profile_libraries("b1.7.3-client"); }},
    };
    for (const Record& r : records) {
        const std::string url = world.url() + r.path;
        // Taken before anything is altered. It is the source for each variant and is served again
        // once the row is done.
        const std::string original = net::fetch_body(url);
        for (const std::string& member : r.members) {
            SCOPED_TRACE(r.path + " " + r.place + " without " + member);
            // Parsed afresh for each member, so exactly one is missing at a time and the removals
            // do not add up.
            auto doc = nlohmann::ordered_json::parse(original);
            // An empty pointer selects the root. erase() returns how many members it removed;
            // anything but 1 means that the table names a member the world's document lacks, and
            // the fetch below would then be given an intact document.
            ASSERT_EQ(doc.at(nlohmann::ordered_json::json_pointer(r.pointer)).erase(member), 1u) << "not in the world";
            world.server().serve(r.path, doc.dump());
            // The entire message is compared, unlike in the test above, so any added or
            // differently worded text fails.
            EXPECT_EQ(error_of(r.fetch),
                      fmt::format(R"(error decoding response body for url ({}): missing field "{}" at {})", url, member,
                                  r.place));
        }
        // Rows can share a path, so the next one must find the intact document. The fetch that
        // follows also proves that the failures came from the removed members and not from the
        // document itself.
        world.server().serve(r.path, original);
        EXPECT_NO_THROW(r.fetch()) << r.path;
    }
}

// The accepting side of the size limits: 4294967295 is the largest unsigned 32-bit value, and -0
// reads as 0 although other negative numbers are refused. Unknown members are skipped at the root
// and inside a download, whatever they contain.
TEST_F(ManifestTest, DetailsAcceptTheFullUnsignedRangeAndIgnoreUnknownMembers) {
    world.server().serve(details_path("1.20.1"), R"({"manifests":[],"sharedMappings":false,"normalizedVersion":"n",
        "extra":{"x":[1,2,{"deep":null}]},
        "downloads":{"client":{"sha1":"x","size":4294967295,"url":"u","unknown":1},"server":{"sha1":"y","size":-0,"url":"v"}}})");
    VersionDetails details = fetch_version_details(world.version("1.20.1"));
    // Ends the test if a side is absent, because the next lines dereference both.
    ASSERT_TRUE(details.downloads.client && details.downloads.server);
    EXPECT_EQ(details.downloads.client->size, 4294967295u);
    EXPECT_EQ(details.downloads.server->size, 0u);
    EXPECT_FALSE(details.shared_mappings);
}

// Builds an expected time from whole seconds and a fraction that counts forward from that second,
// also before 1970: half a second before the epoch is 23:59:59 plus 500 ms.
Instant instant(sys_seconds seconds, nanoseconds subsecond = {}) {
    Instant i(seconds);
    // Set separately instead of being added to seconds. The sum would be a time point in
    // nanoseconds, and a 64-bit count of those reaches only from 1677 to 2262, so a time in the
    // year 9999 would overflow.
    i.subsecond = subsecond;
    return i;
}

// Each text is converted to UTC by subtracting its offset: 15:25:51+02:00 and 08:55:51-04:30 both
// give 13:25:51. Subtraction can change the date, as 00:30 at +01:00 falls on the previous day.
TEST(Rfc3339, ParsesOffsetsAndFractionsIntoUtc) {
    struct Case {
        const char* text;
        // Empty when the text must be refused.
        std::optional<Instant> expected;
    };
    const sys_days day = sys_days(2023y / June / 12);
    // The end of the four-digit years in UTC. An offset can still pass it: 23:59:59-23:59 on this
    // day is 23:58:59 on the first day of year 10000, and that must be accepted.
    const sys_days last_day = sys_days(9999y / December / 31);
    // Second 60 reads as the start of the next minute, and a twelve-digit fraction comes out as
    // 123456789 ns. The 1677 and 2262 rows lie one nanosecond outside what a 64-bit nanosecond
    // count can hold, so they fail if the time is ever squeezed into one. A missing offset,
    // missing seconds, an offset without a colon, an empty fraction and a trailing space are all
    // refused.
    const std::vector<Case> cases = {
        {"2023-06-12T13:25:51+00:00", day + 13h + 25min + 51s},
        {"2023-06-12T13:25:51Z", day + 13h + 25min + 51s},
        {"2023-06-12t13:25:51z", day + 13h + 25min + 51s},
        {"2023-06-12T15:25:51+02:00", day + 13h + 25min + 51s},
        {"2023-06-12T08:55:51-04:30", day + 13h + 25min + 51s},
        {"2023-06-12T13:25:51.25Z", day + 13h + 25min + 51s + 250ms},
        {"2023-06-12T13:25:51.123456789123Z", day + 13h + 25min + 51s + 123456789ns},
        {"2023-06-12T00:30:00+01:00", day - 30min},
        {"2016-12-31T23:59:60Z", sys_days(2017y / January / 1) + 0s},
        {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29) + 0s},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-06-12T13:25:51", std::nullopt},
        {"2023-06-12T13:25Z", std::nullopt},
        {"2023-06-12T24:00:00Z", std::nullopt},
        {"2023-13-12T13:25:51Z", std::nullopt},
        {"2023-06-12T13:25:51.Z", std::nullopt},
        {"2023-06-12T13:25:51+0000", std::nullopt},
        {"2023-06-12T13:25:51Z ", std::nullopt},
        {"0001-01-01T00:00:00Z", sys_days(1y / January / 1) + 0s},
        {"0001-01-01T00:30:00+01:00", sys_days(0y / December / 31) + 23h + 30min},
        {"0000-01-01T00:00:00Z", sys_days(0y / January / 1) + 0s},
        {"1677-09-21T00:12:43.145224191Z", instant(sys_days(1677y / September / 21) + 12min + 43s, 145224191ns)},
        {"1969-12-31T23:59:59.5Z", instant(sys_days(1969y / December / 31) + 23h + 59min + 59s, 500ms)},
        {"2262-04-11T23:47:16.854775808Z", instant(sys_days(2262y / April / 11) + 23h + 47min + 16s, 854775808ns)},
        {"9999-12-31T23:59:59Z", last_day + 23h + 59min + 59s},
        {"9999-12-31T23:59:59.999999999Z", instant(last_day + 23h + 59min + 59s, 999999999ns)},
        {"9999-12-31T23:59:59-23:59", sys_days(10000y / January / 1) + 23h + 58min + 59s},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares optionals, so a text that should be refused but parses fails just as a wrong
        // time does.
        EXPECT_EQ(parse_rfc3339(c.text), c.expected);
    }
}

// Each text is compared with its successor, which covers fractions on both sides of 1970 and years
// outside the 64-bit nanosecond range.
TEST(Rfc3339, InstantsAreOrderedByTime) {
    // Must stay strictly ascending in time, without equal neighbours, since the loop demands
    // less-than for each pair.
    const std::vector<const char*> ascending = {
        "0001-01-01T00:00:00Z",   "0001-01-01T00:00:00.000000001Z", "1677-09-21T00:12:43Z", "1969-12-31T23:59:59.25Z",
        "1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z",           "2023-06-12T13:25:51Z", "2023-06-12T13:25:51.1Z",
        "2262-04-12T00:00:00Z",   "9999-12-31T23:59:58.999999999Z", "9999-12-31T23:59:59Z",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
        // value() throws on a text that does not parse. Comparing the optionals directly would let
        // an empty one count as less than any time.
        EXPECT_LT(parse_rfc3339(ascending[i]).value(), parse_rfc3339(ascending[i + 1]).value());
    }
    // Equality goes by the moment, not the spelling: another offset, and .5 against .500, make no
    // difference.
    EXPECT_EQ(parse_rfc3339("2023-06-12T15:25:51.5+02:00"), parse_rfc3339("2023-06-12T13:25:51.500Z"));
}

// The manifest takes release times of any year RFC 3339 writes.
TEST_F(ManifestTest, ReleaseTimesFromYear0001To9999) {
    // Parsed into a json whose object members are sorted by name, so the document served below has
    // its members in another order than the world's. Decoding must not depend on that order.
    auto manifest = nlohmann::json::parse(world.manifest_json());
    manifest["versions"][1]["releaseTime"] = "0001-01-01T00:00:00Z";
    manifest["versions"][2]["releaseTime"] = "9999-12-31T23:59:59.999999999+00:00";
    world.server().serve("/mirror/mc-versions/version_manifest.json", manifest.dump());
    VersionManifest fetched = fetch_versions();
    // Stops before the indexing below if entries are missing.
    ASSERT_EQ(fetched.versions.size(), 5u);
    EXPECT_EQ(fetched.versions[1].id, "1.20.1");
    EXPECT_EQ(fetched.versions[1].release_time, sys_days(1y / January / 1) + 0s);
    EXPECT_EQ(fetched.versions[2].release_time,
              instant(sys_days(9999y / December / 31) + 23h + 59min + 59s, 999999999ns));
    // Entry 0 keeps its original time and serves as the reference between the two extremes.
    EXPECT_LT(fetched.versions[1].release_time, fetched.versions[0].release_time);
    EXPECT_GT(fetched.versions[2].release_time, fetched.versions[0].release_time);
}

// An id can depend on the side: 1.20.1 has one id for both, whereas b1.7.3 gets "-client" or
// "-server" appended. That is why a case needs the server flag.
TEST_F(ManifestTest, GetIdFetchesTheDetailsEachTime) {
    struct Case {
        const char* id;
        bool server;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"1.20.1", false, "1.20.1"},
                                           {"1.20.1", true, "1.20.1"},
                                           {"b1.7.3", false, "b1.7.3-client"},
                                           {"b1.7.3", true, "b1.7.3-server"}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.server));
        // Leaves only this case's traffic in the list. Each id appears in two successive cases,
        // and both must show a request, so details kept from the first call would fail the second.
        world.server().clear_requests();
        EXPECT_EQ(world.version(c.id).get_id(c.server), c.expected);
        EXPECT_EQ(world.server().requests(), std::vector<std::string>{details_path(c.id)});
    }
}

// The three names are matched exactly, with case and spaces counting, and any other type is
// historical, the empty one included.
TEST(Manifest, IsHistoricalUnlessReleaseSnapshotOrPending) {
    struct Case {
        const char* type;
        bool historical;
    };
    for (const Case& c : std::vector<Case>{{"release", false},
                                           {"snapshot", false},
                                           {"pending", false},
                                           {"old_alpha", true},
                                           {"old_beta", true},
                                           {"alpha_server", true},
                                           {"classic_server", true},
                                           {"Release", true},
                                           {"release ", true},
                                           {"", true}}) {
        // Only type is filled in, as the answer must depend on nothing else.
        MinecraftVersion v;
        v.type = c.type;
        EXPECT_EQ(v.is_historical(), c.historical) << '"' << c.type << '"';
    }
}

// A side counts as absent both when its member is null and when it is left out, and the error
// names the side asked for. The size must equal the byte count of the jar the world serves.
TEST_F(ManifestTest, SideDownloadOfEachSide) {
    VersionDownload server = fetch_side_download(world.version("a0.2.8"), true);
    EXPECT_EQ(server.url, world.manifest_url() + "/jars/a0.2.8/server.jar");
    EXPECT_EQ(server.size, world.game_jar("a0.2.8", true).size());
    // A SHA-1 is 20 bytes, written as 40 hexadecimal digits.
    EXPECT_EQ(server.sha1.size(), 40u);

    // "client": null in the details.
    EXPECT_EQ(error_of([&] { fetch_side_download(world.version("a0.2.8"), false); }),
              "Version does not have download for side client");
    // No "server" key at all.
    world.server().serve(details_path("1.20.1"), R"({"manifests":[],"sharedMappings":true,"normalizedVersion":"n",
        "downloads":{"client":{"sha1":"x","size":1,"url":"u"}}})");
    EXPECT_EQ(error_of([&] { fetch_side_download(world.version("1.20.1"), true); }),
              "Version does not have download for side server");
    // The missing server entry must not affect the client side of the same document.
    EXPECT_EQ(fetch_side_download(world.version("1.20.1"), false).url, "u");
}

// The jars the world serves are read by a real zip reader, as the installer reads them.
TEST_F(ManifestTest, WorldDownloadsAreRealJars) {
    // Returns the text of the jar's manifest entry. Bytes that do not open as an archive give "not
    // a zip", and an archive without the entry gives an empty text, so a failed check tells the
    // two apart.
    auto manifest_of = [](const std::string& jar) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer. The source only refers to jar's bytes, which
        // must stay alive until the archive is discarded.
        zip_source_t* source = zip_source_buffer_create(jar.data(), jar.size(), 0, &error);
        zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
        if (!archive) {
            // A successful open hands the source to the archive. After a failed one it still
            // belongs to the caller and has to be freed here.
            if (source) zip_source_free(source);
            return std::string("not a zip");
        }
        std::string text;
        if (zip_file_t* f = zip_fopen(archive, "META-INF/MANIFEST.MF", 0)) {
            char buf[4096];
            // zip_fread returns 0 at the end and -1 on an error, and both end the loop. An entry
            // larger than the buffer is gathered in several rounds.
            for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
                text.append(buf, static_cast<std::size_t>(n));
            zip_fclose(f);
        }
        // Closes the archive without writing anything and releases the source with it.
        zip_discard(archive);
        return text;
    };
    VersionDownload server = fetch_side_download(world.version("1.20.1"), true);
    std::string jar = net::fetch_body(server.url);
    EXPECT_EQ(jar.size(), server.size);
    // The line ending is part of the expected text, so a longer class name starting the same way
    // would not match.
    EXPECT_THAT(manifest_of(jar), HasSubstr("Main-Class: net.minecraft.server.Main\r\n"));
    std::string loader =
        net::fetch_body(world.maven_url() + MetadataWorld::maven_path("net.fabricmc:fabric-loader:0.16.0"));
    EXPECT_EQ(loader, world.library_jar("net.fabricmc:fabric-loader:0.16.0"));
    EXPECT_THAT(manifest_of(loader),
                HasSubstr("Main-Class: net.fabricmc.loader.impl.launch.server.FabricServerLauncher\r\n"));
}

// The launch documents are searched in the order the details list them, and the version is the
// third part of the first library whose artifact is exactly lwjgl.
TEST_F(ManifestTest, LwjglVersionIsTheFirstExactLwjglArtifact) {
    // b1.7.3: the first launch document has no libraries, the second lists lwjgl_util before lwjgl.
    EXPECT_EQ(find_lwjgl_version(world.version("b1.7.3")), "2.9.0");
    // The second launch document is requested only because the first gave no match.
    EXPECT_EQ(world.server().requests(),
              (std::vector<std::string>{details_path("b1.7.3"), "/mirror/launch/b1.7.3/0.json",
                                        "/mirror/launch/b1.7.3/1.json"}));
    EXPECT_EQ(find_lwjgl_version(world.version("1.20.1")), "3.3.1");
    EXPECT_EQ(error_of([&] { find_lwjgl_version(world.version("a0.2.8")); }),
              "Unable to find lwjgl version for Minecraft a0.2.8");

    // Odd library entries are passed over; the search stops at the first match.
    world.server().serve("/mirror/launch/b1.7.3/0.json",
                         R"({"libraries":[1,null,{"url":"x"},{"name":7},{"name":"lwjgl"},{"name":"org.lwjgl:lwjgl"},
                             {"name":"org.lwjgl:lwjgl_util:9"},{"name":"org.lwjgl:lwjgl:3.2.2:natives-linux"}]})");
    world.server().clear_requests();
    // The entries before the match each fail in their own way: not an object, no name, a name that
    // is not a text, too few parts, or another artifact. In org.lwjgl:lwjgl:3.2.2:natives-linux
    // the fourth part does not hinder the match or end up in the version.
    EXPECT_EQ(find_lwjgl_version(world.version("b1.7.3")), "3.2.2");
    // With a match in 0.json, 1.json must not be requested.
    EXPECT_EQ(world.server().requests(),
              (std::vector<std::string>{details_path("b1.7.3"), "/mirror/launch/b1.7.3/0.json"}));

    // Documents that are not objects, or whose libraries are not an array, are passed over.
    world.server().serve("/mirror/launch/b1.7.3/0.json", R"([{"libraries":[{"name":"a:lwjgl:1"}]}])");
    // The lwjgl entry inside the array is not picked up. The search moves on to 1.json and finds
    // 2.9.0.
    EXPECT_EQ(find_lwjgl_version(world.version("b1.7.3")), "2.9.0");
    world.server().serve("/mirror/launch/b1.7.3/0.json", R"({"libraries":{"name":"a:lwjgl:1"}})");
    EXPECT_EQ(find_lwjgl_version(world.version("b1.7.3")), "2.9.0");
}

TEST(Manifest, MergeFillsInMissingMembersAtAnyDepth) {
    // Merges source into target in place and returns the compact text. Because ordered_json keeps
    // the order of members, comparing texts checks their positions as well as their values.
    auto merged = [](const char* target, const char* source) {
        auto t = nlohmann::ordered_json::parse(target);
        build_version_json_from_manifest(t, nlohmann::ordered_json::parse(source));
        return t.dump();
    };
    // The first document wins; new members go to the end.
    EXPECT_EQ(merged(R"({"id":"a","libraries":[{"name":"x:y:1"}]})",
                     R"({"id":"b","libraries":[{"name":"x:z:2"}],"mainClass":"M"})"),
              R"({"id":"a","libraries":[{"name":"x:y:1"}],"mainClass":"M"})");
    // Nested objects merge member by member.
    EXPECT_EQ(merged(R"({"downloads":{"client":{"url":"c"}},"n":1})",
                     R"({"downloads":{"server":{"url":"s"},"client":{"url":"other","sha1":"h"}}})"),
              R"({"downloads":{"client":{"url":"c","sha1":"h"},"server":{"url":"s"}},"n":1})");
    // Values of different kinds stand as they are.
    EXPECT_EQ(merged(R"({"a":{"x":1},"b":[1],"c":null})", R"({"a":[2],"b":{"y":2},"c":{"z":3}})"),
              R"({"a":{"x":1},"b":[1],"c":null})");
    // Objects large enough for their members to be looked up through an index merge the same way:
    // the target has the even keys, the source all keys in reverse order.
    std::string target = "{", source = "{", expected = "{";
    // Gives k0, k2 up to k38 with numbers, while the source has the text "s" throughout, so the
    // result shows which side each value came from.
    for (int i = 0; i < 40; i += 2)
        target += fmt::format(R"("k{}":{},)", i, i);
    for (int i = 39; i >= 0; --i)
        source += fmt::format(R"("k{}":"s",)", i);
    expected = target;
    // The target's members stay first and unchanged. The odd keys follow in the order the source
    // lists them: k39, k37, down to k1.
    for (int i = 39; i >= 0; i -= 2)
        expected += fmt::format(R"("k{}":"s",)", i);
    // Replaces the trailing comma with the closing brace. This has to wait until expected has been
    // copied from target and extended, or the brace would land in the middle of it.
    for (std::string* text : {&target, &source, &expected})
        text->back() = '}';
    EXPECT_EQ(merged(target.c_str(), source.c_str()), expected);
}

// Covers composing a full launch document, which starts from a base document for the version and
// is then filled in from the launch documents listed in its details.
class GameLaunchJsonTest : public ManifestTest {
  protected:
    std::string base_path(const std::string& id) { return "/mirror/mc-versions/version/manifest/" + id + ".json"; }
};

TEST_F(GameLaunchJsonTest, ComposesTheWorldsDocuments) {
    for (const WorldVersion& v : world.versions()) {
        SCOPED_TRACE(v.id);
        world.server().clear_requests();
        auto [id, text] = net::manifest::fetch_launch_json(world.version(v.id));
        EXPECT_EQ(id, v.id + "-vanilla");
        // Compared as text, so the order of members counts too.
        EXPECT_EQ(text, world.game_launch_json(v.id));
        // The order is fixed: the base document, then the details, then each launch document as
        // listed.
        std::vector<std::string> expected = {base_path(v.id), details_path(v.id)};
        auto details = nlohmann::json::parse(world.details_json(v.id));
        // The details hold full URLs, and cutting off the server's address leaves the path form
        // that requests() records.
        for (const auto& m : details["manifests"])
            expected.push_back(m["url"].get<std::string>().substr(world.url().size()));
        EXPECT_EQ(world.server().requests(), expected);
    }
}

// The id must be escaped as a single segment: a slash becomes %2F instead of starting a new
// segment, and braces become %7B%7D rather than being taken as a format placeholder.
TEST_F(GameLaunchJsonTest, VersionIdIsOnePathSegment) {
    for (auto [id, target] : {std::pair{"{}", "/mirror/mc-versions/version/manifest/%7B%7D.json"},
                              {"1.{}/x", "/mirror/mc-versions/version/manifest/1.%7B%7D%2Fx.json"}}) {
        SCOPED_TRACE(id);
        MinecraftVersion version = world.version("1.20.1");
        // Only the id changes. The copy keeps the details URL of 1.20.1.
        version.id = id;
        std::string seen;
        // Registered under the unescaped path, while req.target holds the target as it was sent,
        // which is where the escaping can be seen.
        world.server().handle(base_path(id), [&](const httplib::Request& req, httplib::Response& res) {
            seen = req.target;
            res.set_content(R"({"id":"x"})", "application/json");
        });
        EXPECT_EQ(net::manifest::fetch_launch_json(version).first, std::string(id) + "-vanilla");
        EXPECT_EQ(seen, target);
    }
}

// Each case serves one base and one launch document. Members already in the base win, and the
// libraries array is taken whole from the first document that has one, not joined entry by entry.
TEST_F(GameLaunchJsonTest, MergeAndLibraryRules) {
    const std::string launch0 = "/mirror/launch/1.20.1/0.json";
    struct Case {
        const char* what;
        std::string base;
        std::string launch;
        std::string expected; // compact document, or the error message
        bool fails = false;
    };
    // An object large enough for its members to be looked up through an index, with "k17" (read
    // after the index was built) twice.
    std::string large = R"({"id":"x",)", large_read = R"({"id":"1.20.1-vanilla",)";
    // In the expected text k17 keeps its place between k16 and k18 but carries "again", the value
    // of the repetition added after the loop.
    for (int i = 0; i < 20; ++i) {
        large += fmt::format(R"("k{}":{},)", i, i);
        large_read += fmt::format(R"("k{}":{},)", i, i == 17 ? R"("again")" : std::to_string(i));
    }
    large += R"("k17":"again"})";
    // large is closed by the repeated member, whereas large_read still ends in a comma that has to
    // become the brace.
    large_read.back() = '}';
    // The id is replaced where it stands, or appended at the end if the base has none. Each
    // asm-all 4.1 entry is dropped, even one with further members, and an array emptied that way
    // stays as []. Having no libraries at all is fine, but a libraries member that is null or an
    // object is an error.
    const std::vector<Case> cases = {
        {"a repeated member keeps its first place and its last value", large, "{}", large_read},
        {"first document wins, id replaced in place", R"({"id":"1.20.1","libraries":[{"name":"a:b:1"}]})",
         R"({"id":"other","libraries":[{"name":"c:d:2"}],"mainClass":"M"})",
         R"({"id":"1.20.1-vanilla","libraries":[{"name":"a:b:1"}],"mainClass":"M"})"},
        {"asm-all 4.1 removed, 5.0 and odd entries kept",
         R"({"libraries":[{"name":"org.ow2.asm:asm-all:4.1"},{"name":"org.ow2.asm:asm-all:5.0"},3,{"url":"u"},{"name":4},
            {"name":"org.ow2.asm:asm-all:4.1","url":"again"}]})",
         "{}", R"({"libraries":[{"name":"org.ow2.asm:asm-all:5.0"},3,{"url":"u"},{"name":4}],"id":"1.20.1-vanilla"})"},
        {"no libraries anywhere", R"({"id":"x"})", "{}", R"({"id":"1.20.1-vanilla"})"},
        {"launch document that is not an object is passed over", R"({"id":"x","a":1})", R"([{"b":2}])",
         R"({"id":"1.20.1-vanilla","a":1})"},
        {"libraries from a later document", R"({"id":"x"})", R"({"libraries":[{"name":"org.ow2.asm:asm-all:4.1"}]})",
         R"({"id":"1.20.1-vanilla","libraries":[]})"},
        {"libraries as an object", R"({"libraries":{"name":"a:b:1"}})", R"({"libraries":[]})",
         "Libraries should be an array", true},
        {"libraries null", R"({"libraries":null})", "{}", "Libraries should be an array", true},
        {"base not an object", R"([])", "{}", "Error while fetching launch json from manifest", true},
        {"base a text", R"("x")", "{}", "Error while fetching launch json from manifest", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.server().serve(base_path("1.20.1"), c.base);
        world.server().serve(launch0, c.launch);
        if (c.fails) {
            EXPECT_EQ(error_of([&] { net::manifest::fetch_launch_json(world.version("1.20.1")); }), c.expected);
        } else {
            // Only the text is compared here; the id returned with it is checked in the tests
            // above.
            EXPECT_EQ(net::manifest::fetch_launch_json(world.version("1.20.1")).second, c.expected);
        }
    }
}

// Whatever a server sends, the operation ends with an InstallerError and the process goes on.
TEST_F(ManifestTest, MalformedDocumentsEndWithAnInstallerError) {
    // Brackets that are opened but not closed, far beyond the 128 levels allowed. Reading them
    // with one call per level could exhaust the stack and end the process, which no exception
    // check would catch.
    const std::string deep(100000, '[');
    const std::string deep_object = [] {
        std::string s;
        for (int i = 0; i < 50000; ++i)
            s += R"({"a":)";
        return s;
    }();
    // 100 levels, which is within the limit. One body adds a surplus bracket to it, so that body
    // fails for its syntax and not for its depth.
    std::string nested_ok = std::string(100, '[') + std::string(100, ']');
    struct Body {
        const char* what;
        std::string text;
    };
    // Most of these are not valid JSON or exceed a limit. The bare text, null and the array of
    // numbers are well formed but have the wrong shape, and the loop below tells them apart by
    // their exact text.
    const std::vector<Body> bodies = {
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>"},
        {"empty body", ""},
        {"truncated", R"({"latest":{"release":)"},
        {"deep nesting", deep},
        {"deep closed nesting", deep + std::string(100000, ']')},
        {"deep objects", deep_object},
        {"huge number", "1e999999"},
        {"huge number in an object", R"({"id":1e400,"libraries":[]})"},
        {"invalid UTF-8", "{\"id\":\"\xff\xfe\"}"},
        {"a bare text", R"("hello")"},
        {"null", "null"},
        {"an array of numbers", "[1,2,3]"},
        {"trailing garbage", "{} {}"},
        {"wrongly nested", nested_ok + "]"},
    };
    struct Operation {
        const char* what;
        std::string path;             // where the body is served
        bool passes_over_non_objects; // a well-formed non-object there is not an error
        std::function<void(MetadataWorld&)> run;
    };
    const std::string launch = "/mirror/launch/1.20.1/0.json";
    // find_lwjgl_version passes over a launch document that is not an object, yet its flag is
    // false: with that document gone no version is found, and this is an InstallerError too.
    const std::vector<Operation> operations = {
        {"fetch_versions", "/mirror/mc-versions/version_manifest.json", false,
         [](MetadataWorld&) { fetch_versions(); }},
        {"fetch_version_details", details_path("1.20.1"), false,
         [](MetadataWorld& w) { fetch_version_details(w.version("1.20.1")); }},
        {"get_id", details_path("1.20.1"), false, [](MetadataWorld& w) { w.version("1.20.1").get_id(false); }},
        {"fetch_side_download", details_path("1.20.1"), false,
         [](MetadataWorld& w) { fetch_side_download(w.version("1.20.1"), true); }},
        {"find_lwjgl_version", launch, false, [](MetadataWorld& w) { find_lwjgl_version(w.version("1.20.1")); }},
        {"fetch_launch_json base", "/mirror/mc-versions/version/manifest/1.20.1.json", false,
         [](MetadataWorld& w) { net::manifest::fetch_launch_json(w.version("1.20.1")); }},
        {"fetch_launch_json launch document", launch, true,
         [](MetadataWorld& w) { net::manifest::fetch_launch_json(w.version("1.20.1")); }},
        {"fetch_intermediary_versions", "/meta/v3/versions/intermediary", false,
         [](MetadataWorld&) { net::meta::fetch_intermediary_versions(); }},
        {"fetch_loader_versions", "/meta/v3/versions/quilt-loader", false,
         [](MetadataWorld&) { net::meta::fetch_loader_versions(); }},
        {"fetch_profile_libraries", "/meta/v3/versions/libraries/1.20.1", false,
         [](MetadataWorld&) { net::meta::fetch_profile_libraries("1.20.1"); }},
        {"loader fetch_launch_json", "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/profile/json", false,
         [](MetadataWorld& w) {
             net::meta::fetch_launch_json(w.version("1.20.1"), net::meta::LoaderType::Fabric,
                                          w.loader(net::meta::LoaderType::Fabric, "0.16.0"), false);
         }},
    };
    // Runs each operation against each body, with only the document at op.path replaced and the
    // rest of the world intact.
    for (const Operation& op : operations) {
        for (const Body& body : bodies) {
            SCOPED_TRACE(fmt::format("{}: {}", op.what, body.what));
            // Read again in each round, which works because the end of the round puts the document
            // back.
            const std::string original = net::fetch_body(world.url() + op.path);
            // Served as a 200, so that it is the body that is judged, not the status.
            world.server().serve(op.path, body.text, "text/html", 200);
            bool well_formed_non_object = body.text == "null" || body.text == "[1,2,3]" || body.text == R"("hello")";
            if (op.passes_over_non_objects && well_formed_non_object)
                EXPECT_NO_THROW(op.run(world));
            else
                EXPECT_THROW(op.run(world), InstallerError);
            world.server().serve(op.path, original);
        }
    }
    // A document within the nesting limit still reads.
    world.server().serve(launch, R"({"libraries":[{"name":"org.lwjgl:lwjgl:3.3.1"}],"deep":)" + nested_ok + "}");
    // The root object adds one level to nested_ok, making 101, so the document is read and its
    // library found.
    EXPECT_EQ(find_lwjgl_version(world.version("1.20.1")), "3.3.1");
}

} // namespace
} // namespace brenmar::test
