/*
 * Checks how the loader metadata client turns lists served over HTTP into maps and vectors, and
 * how it reports lists it can't use. The network tests share a fixture whose world serves canned
 * lists, with an environment override in force for each test. They first fetch the stock data,
 * then replace one path's answer and fetch again, so request-log checks have to come before the
 * fetches that would add to the log. Failures are compared as message text obtained through
 * error_of.
 */
#include "net/meta.hpp"

#include "support/error_of.hpp"
#include "support/metadata_world.hpp"
#include "support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brenmar::test {
namespace {

using namespace net::meta;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the list's order, so comparing the result with a fixed vector also checks the order of the
// entries.
std::vector<std::string> versions_of(const std::vector<LoaderVersion>& list) {
    std::vector<std::string> out;
    for (const auto& l : list)
        out.push_back(l.version);
    return out;
}

class MetaTest : public ::testing::Test {
  protected:
    MetadataWorld world;
    // Has to stay declared after world: its initializer calls world.use(), and reverse destruction
    // ends the override while the world still exists.
    ScopedEnv env = world.use();
};

TEST(Meta, LoaderTypeTexts) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(loader_name(LoaderType::Fabric), "fabric");
    EXPECT_STREQ(loader_name(LoaderType::Quilt), "quilt");
    EXPECT_STREQ(loader_list_path(LoaderType::Fabric), "fabric-loader");
    EXPECT_STREQ(loader_list_path(LoaderType::Quilt), "quilt-loader");
    EXPECT_STREQ(loader_display_name(LoaderType::Fabric), "Fabric");
    EXPECT_STREQ(loader_display_name(LoaderType::Quilt), "Quilt");
    EXPECT_STREQ(loader_component_id(LoaderType::Fabric), "net.fabricmc.fabric-loader");
    EXPECT_STREQ(loader_component_id(LoaderType::Quilt), "org.quiltmc.quilt-loader");
}

TEST(Meta, IsStableWhenTheVersionHasNoHyphen) {
    struct Case {
        const char* version;
        bool stable;
    };
    // The hyphen alone decides: build metadata after "+" leaves a version stable, the empty string
    // has no hyphen and so counts as stable, and a lone "-" does not.
    for (const Case& c : std::vector<Case>{
             {"0.16.0", true}, {"0.16.0-beta.1", false}, {"0.16.0+build.3", true}, {"", true}, {"-", false}}) {
        LoaderVersion v;
        v.version = c.version;
        v.stable = !c.stable; // the server's flag plays no part
        EXPECT_EQ(v.is_stable(), c.stable) << '"' << c.version << '"';
    }
}

TEST_F(MetaTest, IntermediaryVersionsByGameId) {
    IntermediaryMap map = fetch_intermediary_versions();
    std::vector<std::string> keys;
    for (const auto& [k, v] : map) {
        keys.push_back(k);
        // The map key has to be the entry's own version, since callers look entries up by game id.
        EXPECT_EQ(v.version, k);
        EXPECT_EQ(v.maven, world.intermediary_maven(k));
    }
    // Compared without regard to order, so the test doesn't depend on how the map iterates.
    EXPECT_THAT(keys,
                ::testing::UnorderedElementsAre("23w31a", "1.20.1", "b1.7.3-client", "b1.7.3-server", "a0.2.8-server"));
    EXPECT_EQ(world.server().requests(), std::vector<std::string>{"/meta/v3/versions/intermediary"});

    // A later entry with the same version replaces the earlier one.
    world.server().serve("/meta/v3/versions/intermediary", R"([
        {"version":"1.20.1","stable":true,"maven":"first:1.20.1"},
        {"version":"b1.7.3-client","stable":true,"maven":"other:b1.7.3-client","extra":[1]},
        {"version":"1.20.1","stable":false,"maven":"second:1.20.1"}])");
    // Three entries with two distinct versions give a map of 2. The unknown member "extra" must
    // not make the parse fail.
    map = fetch_intermediary_versions();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("1.20.1").maven, "second:1.20.1");
    // The flag comes from the later entry too, so the whole entry is replaced and not just its
    // maven text.
    EXPECT_FALSE(map.at("1.20.1").stable);

    // An empty array is a valid answer and gives an empty map, not an error.
    world.server().serve("/meta/v3/versions/intermediary", "[]");
    EXPECT_TRUE(fetch_intermediary_versions().empty());

    // A list that comes with an error status is not the list, even when it reads as one.
    world.server().serve("/meta/v3/versions/intermediary", R"([{"version":"1.20.1","stable":true,"maven":"m"}])",
                         "application/json", 404);
    EXPECT_EQ(error_of([] { fetch_intermediary_versions(); }),
              "HTTP status 404 Not Found while fetching " + world.meta_url() + "/v3/versions/intermediary");
}

TEST_F(MetaTest, LoaderVersionsOfBothFamiliesInServerOrder) {
    LoaderVersionMap map = fetch_loader_versions();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(versions_of(map.at(LoaderType::Fabric)), MetadataWorld::FABRIC_VERSIONS);
    EXPECT_EQ(versions_of(map.at(LoaderType::Quilt)), MetadataWorld::QUILT_VERSIONS);
    const LoaderVersion& first = map.at(LoaderType::Fabric).front();
    // The versions were compared above, so only the remaining fields of the first entry are
    // checked here, one by one.
    const LoaderVersion expected = world.loader(LoaderType::Fabric, "0.16.1-beta.1");
    EXPECT_EQ(first.maven, expected.maven);
    EXPECT_EQ(first.separator, expected.separator);
    EXPECT_EQ(first.build, expected.build);
    EXPECT_EQ(first.stable, expected.stable);
    // The two lists are requested together, so they may arrive in either order.
    EXPECT_THAT(world.server().requests(),
                ::testing::UnorderedElementsAre("/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader"));

    world.server().serve("/meta/v3/versions/quilt-loader", "[]");
    // The family keeps its key even when its list is empty; at() would throw if the key were left
    // out.
    EXPECT_TRUE(fetch_loader_versions().at(LoaderType::Quilt).empty());
}

// The 503 comes with a list that would read well: the status alone fails the fetch.
TEST_F(MetaTest, QuiltFailureFailsTheWholeListing) {
    world.server().serve("/meta/v3/versions/quilt-loader", R"([{"separator":".","build":1,"maven":"m","version":"0.1",
        "stable":true}])",
                         "application/json", 503);
    std::string message = error_of([] { fetch_loader_versions(); });
    EXPECT_EQ(message,
              "HTTP status 503 Service Unavailable while fetching " + world.meta_url() + "/v3/versions/quilt-loader");
    // The two lists are requested together, so they may arrive in either order.
    EXPECT_THAT(world.server().requests(),
                ::testing::UnorderedElementsAre("/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader"));
}

TEST_F(MetaTest, OneMalformedLoaderVersionFailsItsList) {
    // BUILD is a placeholder for the first entry's number. This text is concatenated rather than
    // passed to fmt::format, so its braces are single, unlike those of the second entry.
    const std::string good = R"({"separator":".","build":BUILD,"maven":"m","version":"0.1","stable":true})";
    auto list = [&](const std::string& build) {
        return "[" + good + "," +
               fmt::format(R"({{"separator":".",{}"maven":"m","version":"0.2","stable":true}})", build) + "]";
    };
    // Replaces the first BUILD only, which makes entry 0 valid. The fault under test therefore
    // sits in entry 1, and the expected messages point at $[1].
    auto replace_build = [](std::string text) { return text.replace(text.find("BUILD"), 5, "1"); };
    // The comma belongs to the member: "1.5" inserts "build":1.5, into the second entry, while an
    // empty value inserts nothing and leaves the JSON well formed.
    auto with_build = [&](const std::string& b) { return list(b.empty() ? "" : R"("build":)" + b + ","); };
    struct Case {
        std::string build; // the "build" member's value text; empty: no member
        std::string message;
    };
    // A wrong JSON type and a number out of range read differently: 2147483648 is one past the
    // 32-bit maximum and an invalid value, while 1e2 is an invalid type although it equals 100.
    const std::vector<Case> cases = {
        {"", R"(missing field "build" at $[1])"},
        {R"("7")", "invalid type at $[1].build: expected a signed 32-bit integer, found a string"},
        {"2147483648", "invalid value at $[1].build: expected a signed 32-bit integer, found 2147483648"},
        {"-2147483649", "invalid value at $[1].build: expected a signed 32-bit integer, found -2147483649"},
        {"1.5", "invalid type at $[1].build: expected a signed 32-bit integer, found a floating point number"},
        {"1e2", "invalid type at $[1].build: expected a signed 32-bit integer, found a floating point number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        world.server().serve("/meta/v3/versions/fabric-loader", replace_build(with_build(c.build)));
        EXPECT_THAT(error_of([] { fetch_loader_versions_type(LoaderType::Fabric); }), HasSubstr(c.message));
    }
    // The lowest 32-bit value is still accepted, one above the -2147483649 refused in the cases.
    world.server().serve("/meta/v3/versions/fabric-loader", replace_build(with_build("-2147483648")));
    auto versions = fetch_loader_versions_type(LoaderType::Fabric);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[1].build, -2147483648);
}

TEST_F(MetaTest, ProfileLibrariesForAGameId) {
    auto libraries = fetch_profile_libraries("b1.7.3-client");
    auto expected = world.profile_libraries("b1.7.3-client");
    // Stops the test on a size mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(libraries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(libraries[i].name, expected[i].name);
        EXPECT_EQ(libraries[i].url, expected[i].url);
    }
    // A game id without libraries gives an empty list, and still costs a request, as the log below
    // shows.
    EXPECT_TRUE(fetch_profile_libraries("23w31a").empty());
    EXPECT_EQ(world.server().requests(), (std::vector<std::string>{"/meta/v3/versions/libraries/b1.7.3-client",
                                                                   "/meta/v3/versions/libraries/23w31a"}));

    world.server().serve("/meta/v3/versions/libraries/x", R"([{"name":"a:b:1"}])");
    EXPECT_THAT(error_of([] { fetch_profile_libraries("x"); }), HasSubstr(R"(missing field "url" at $[0])"));

    // The id is one path segment, whatever it holds.
    struct Case {
        std::string id, target;
    };
    // Braces would act as a placeholder if the id became part of a format string, and an unescaped
    // slash would start another segment. Dots stay as they are within a longer id, but an id of
    // just ".." is escaped because a bare ".." segment means the parent path.
    const std::vector<Case> cases = {
        {"1.{}", "/meta/v3/versions/libraries/1.%7B%7D"},
        {"{}/../intermediary", "/meta/v3/versions/libraries/%7B%7D%2F..%2Fintermediary"},
        {"1.20.1 pre 1", "/meta/v3/versions/libraries/1.20.1%20pre%201"},
        {"..", "/meta/v3/versions/libraries/%2E%2E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string target;
        // Registered under the unescaped id, while req.target holds the path as sent, so the
        // escaping shows only there. The handler captures this iteration's target by reference, so
        // its path must not be fetched again in a later one.
        world.server().handle("/meta/v3/versions/libraries/" + c.id,
                              [&](const httplib::Request& req, httplib::Response& res) {
                                  target = req.target;
                                  res.set_content(R"([{"name":"a:b:1","url":"u"}])", "application/json");
                              });
        // Has to run before the next check, because target is filled in by the handler during this
        // fetch.
        EXPECT_EQ(fetch_profile_libraries(c.id).size(), 1u);
        EXPECT_EQ(target, c.target);
    }
}

} // namespace
} // namespace brenmar::test
