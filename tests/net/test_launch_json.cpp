/*
 * Drives fetch_launch_json against a local metadata server and checks the returned id, the
 * rewritten document and the requests made on the way. A call reads the version's details, then
 * the loader document, then the profile libraries, and the tests rely on that order. The fixture
 * supplies a world with consistent documents. A test serves its own body over one path and looks
 * at what changes: the library list, the encoding of ids in paths, or the error that ends the
 * call.
 */
#include "net/meta.hpp"

#include "net/decode.hpp"

#include "support/error_of.hpp"
#include "support/metadata_world.hpp"
#include "support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brenmar::test {
namespace {

using namespace net::meta;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each TEST_F, so a document one test serves over the
// world's own does not reach the next test. Within one test such replacements stay in place across
// loop iterations.
class LoaderLaunchJsonTest : public ::testing::Test {
  protected:
    MetadataWorld world;
    // Must stay below world: members are built in order and destroyed in reverse, so env is made
    // from a finished world and goes before it.
    ScopedEnv env = world.use();

    // The ids go in without percent-encoding, so this fits only ids that need none;
    // IdsAreOnePathSegmentEach spells out its paths instead.
    std::string profile_path(LoaderType type, const std::string& game_id, const std::string& loader, bool server) {
        return fmt::format("/meta/v3/versions/{}-loader/{}/{}/{}/json", loader_name(type), game_id, loader,
                           server ? "server" : "profile");
    }
    // Takes version and loader from the fixture's world by id, so a case can name only ids that
    // world knows. The result unpacks into the launch id and the document.
    auto fetch(const std::string& id, LoaderType type, const std::string& loader, bool server) {
        return net::meta::fetch_launch_json(world.version(id), type, world.loader(type, loader), server);
    }
};

// Intermediary names are rewritten to the distribution's coordinates and maven URL, other libraries
// stay, and the game id's profile libraries are appended.
TEST_F(LoaderLaunchJsonTest, RewritesTheWorldsDocuments) {
    struct Case {
        const char* id;
        LoaderType type;
        const char* loader;
        bool server;
        // The id used in the loader and library requests. It equals the version id for 1.20.1 and
        // 23w31a, but b1.7.3 and a0.2.8 get the side appended: b1.7.3 with server false becomes
        // b1.7.3-client.
        const char* game_id;
    };
    const std::vector<Case> cases = {
        {"1.20.1", LoaderType::Fabric, "0.16.0", false, "1.20.1"},
        {"1.20.1", LoaderType::Quilt, "0.26.1-beta.1", false, "1.20.1"},
        {"1.20.1", LoaderType::Fabric, "0.15.11", true, "1.20.1"},
        {"b1.7.3", LoaderType::Fabric, "0.16.0", false, "b1.7.3-client"},
        {"b1.7.3", LoaderType::Quilt, "0.26.0", true, "b1.7.3-server"},
        {"a0.2.8", LoaderType::Fabric, "0.16.1-beta.1", true, "a0.2.8-server"},
        {"23w31a", LoaderType::Quilt, "0.25.0", false, "23w31a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {} {}", c.id, loader_name(c.type), c.loader, c.server));
        // The request list is compared whole below, so the requests of the previous case must be
        // gone first.
        world.server().clear_requests();
        auto [id, doc] = fetch(c.id, c.type, c.loader, c.server);
        EXPECT_EQ(id, world.loader_launch_id(c.type, c.game_id, c.loader));
        // Comparing the dumped text makes the order of members count, not just their values.
        EXPECT_EQ(doc.dump(), world.loader_launch_json(c.type, c.game_id, c.loader, c.server).dump());
        // The details document is read once, for the game id both later documents are named by.
        const std::string details = "/mirror/details/" + std::string(c.id) + ".json";
        EXPECT_EQ(world.server().requests(),
                  (std::vector<std::string>{details, profile_path(c.type, c.game_id, c.loader, c.server),
                                            "/meta/v3/versions/libraries/" + std::string(c.game_id)}));
    }
}

TEST_F(LoaderLaunchJsonTest, LibraryRules) {
    const std::string path = profile_path(LoaderType::Fabric, "1.20.1", "0.16.0", false);
    const std::string maven = world.maven_url();
    // Doubled braces are fmt's escape for single ones. This is the entry the 1.20.1 profile
    // libraries add, expected last wherever "libraries" is an array, even an empty one.
    const std::string extra = fmt::format(R"({{"name":"net.brenmarmc:brenmar-mixin-extras:0.3.5","url":"{}"}})", maven);
    struct Case {
        const char* what;
        std::string doc;
        std::string expected;
    };
    // The name must begin with the prefix to be rewritten: "x.net.fabricmc:intermediary:1" only
    // contains it and stays, without gaining a url. Once a name does begin with it, later
    // occurrences in the same name change too.
    const std::vector<Case> cases = {
        {"no libraries: a null member at the end, no extra libraries", R"({"id":"x","mainClass":"M"})",
         R"({"id":"x","mainClass":"M","libraries":null})"},
        {"libraries not an array stay as they are", R"({"libraries":{"name":"net.fabricmc:intermediary:1"},"id":"x"})",
         R"({"libraries":{"name":"net.fabricmc:intermediary:1"},"id":"x"})"},
        {"libraries null stay null", R"({"id":"x","libraries":null})", R"({"id":"x","libraries":null})"},
        {"odd elements untouched, extras appended", R"({"id":"x","libraries":[1,null,"net.fabricmc:intermediary:1",
            {"url":"u"},{"name":5,"url":"u"},[{"name":"net.fabricmc:intermediary:1"}]]})",
         R"({"id":"x","libraries":[1,null,"net.fabricmc:intermediary:1",{"url":"u"},{"name":5,"url":"u"},)"
         R"([{"name":"net.fabricmc:intermediary:1"}],)" +
             extra + "]}"},
        {"every occurrence of the prefix is replaced, url keeps its place or goes last",
         R"({"id":"x","libraries":[{"url":"old","name":"net.fabricmc:intermediary:1.20.1:net.fabricmc:intermediary"},
            {"name":"org.quiltmc:hashed:1.20.1","sha1":"h"},{"name":"net.fabricmc:fabric-loader:0.16.0","url":"keep"},
            {"name":"x.net.fabricmc:intermediary:1"}]})",
         fmt::format(
             R"({{"id":"x","libraries":[{{"url":"{0}","name":"net.brenmarmc:solvane-intermediary:1.20.1:net.brenmarmc:solvane-intermediary"}},)"
             R"({{"name":"net.brenmarmc:solvane-intermediary:1.20.1","sha1":"h","url":"{0}"}},)"
             R"({{"name":"net.fabricmc:fabric-loader:0.16.0","url":"keep"}},{{"name":"x.net.fabricmc:intermediary:1"}},{1}]}})",
             maven, extra)},
        {"a repeated member keeps its first place and its last value", R"({"id":"x","libraries":[],"id":"y"})",
         R"({"id":"y","libraries":[)" + extra + "]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.server().serve(path, c.doc);
        auto [id, doc] = fetch("1.20.1", LoaderType::Fabric, "0.16.0", false);
        EXPECT_EQ(doc.dump(), c.expected);
        // For the document with two ids this ties the returned id to the last value, "y", the same
        // one the document keeps.
        EXPECT_EQ(id, doc["id"].get<std::string>());
    }
}

// Each id is formatted into its own path segment, percent-encoded: "{}" in an id is no
// placeholder and "/" in one makes no extra segment.
TEST_F(LoaderLaunchJsonTest, IdsAreOnePathSegmentEach) {
    struct Case {
        const char* game_id;
        const char* loader;
        bool server;
        const char* document;  // the request target of the loader document
        const char* libraries; // and of the profile libraries
    };
    const std::vector<Case> cases = {
        {"1.{}", "0.16.0", false, "/meta/v3/versions/fabric-loader/1.%7B%7D/0.16.0/profile/json",
         "/meta/v3/versions/libraries/1.%7B%7D"},
        {"{}", "{}", true, "/meta/v3/versions/fabric-loader/%7B%7D/%7B%7D/server/json",
         "/meta/v3/versions/libraries/%7B%7D"},
        {"1.20/x", "0.16/0", false, "/meta/v3/versions/fabric-loader/1.20%2Fx/0.16%2F0/profile/json",
         "/meta/v3/versions/libraries/1.20%2Fx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_id);
        // Shared mappings (1.20.1's details), so the game id is the version id itself.
        net::manifest::MinecraftVersion version = world.version("1.20.1");
        // Changed only after the lookup, since the world is asked for 1.20.1 and not for an id
        // such as "1.{}".
        version.id = c.game_id;
        LoaderVersion loader = world.loader(LoaderType::Fabric, "0.16.0");
        loader.version = c.loader;
        std::vector<std::string> targets;
        // Handlers are registered under the plain ids, while req.target is the undecoded request
        // target, so the percent-encoding can be compared. The handlers refer to targets, which
        // lives for one iteration; each case therefore needs paths of its own.
        auto record = [&](const char* body) {
            return [&targets, body](const httplib::Request& req, httplib::Response& res) {
                targets.push_back(req.target);
                res.set_content(body, "application/json");
            };
        };
        world.server().handle(fmt::format("/meta/v3/versions/fabric-loader/{}/{}/{}/json", c.game_id, c.loader,
                                          c.server ? "server" : "profile"),
                              record(R"({"id":"x","libraries":[]})"));
        world.server().handle(std::string("/meta/v3/versions/libraries/") + c.game_id, record("[]"));
        auto [id, doc] = net::meta::fetch_launch_json(version, LoaderType::Fabric, loader, c.server);
        EXPECT_EQ(id, "x");
        EXPECT_EQ(targets, (std::vector<std::string>{c.document, c.libraries}));
    }
}

TEST_F(LoaderLaunchJsonTest, DocumentWithoutTextIdFails) {
    const std::string path = profile_path(LoaderType::Quilt, "1.20.1", "0.26.0", false);
    // In turn: no id, a number, null, an array around an otherwise good object, and a bare string.
    for (const char* doc : {R"({"libraries":[]})", R"({"id":3})", R"({"id":null})", R"([{"id":"x"}])", R"("id")"}) {
        SCOPED_TRACE(doc);
        world.server().serve(path, doc);
        world.server().clear_requests();
        EXPECT_EQ(error_of([&] { fetch("1.20.1", LoaderType::Quilt, "0.26.0", false); }),
                  "Launch Json does not contain 'id' key!");
        // Nothing is fetched after the failing document.
        EXPECT_EQ(world.server().requests().size(), 2u);
    }
}

TEST_F(LoaderLaunchJsonTest, FailuresOfEachRequestEndTheOperation) {
    const std::string details = "/mirror/details/1.20.1.json";
    const std::string doc = profile_path(LoaderType::Fabric, "1.20.1", "0.16.0", false);
    const std::string libraries = "/meta/v3/versions/libraries/1.20.1";
    std::string many_values = R"({"id":"x","libraries":[)";
    // The array elements alone reach MAX_VALUES, so the values around them take the document over
    // it. The expected message below spells the limit out as 1000000 and has to follow the
    // constant.
    for (std::size_t i = 0; i < net::decode::MAX_VALUES; ++i)
        many_values += "{},";
    // Turns the comma after the last element into the closing bracket: "{},{}," ends as "{},{}]".
    many_values.back() = ']';
    many_values += '}';
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        int status;
        std::string message;
    };
    // @URL@ stands for the server's address, which is not known until the case has made its own
    // world.
    const std::vector<Case> cases = {
        {"details not decodable", details, "<html>500</html>", 200,
         "error decoding response body for url (@URL@" + details},
        {"loader document missing", doc, "<html>404</html>", 404,
         "HTTP status 404 Not Found while fetching @URL@" + doc},
        {"loader document too deep", doc, std::string(100000, '['), 200,
         "recursion limit exceeded: nesting deeper than 128 levels"},
        {"loader document with too many values", doc, many_values, 200, "the document has more than 1000000 values"},
        {"loader document with a huge number", doc, R"({"id":"x","n":1e400})", 200, "number overflow parsing '1e400'"},
        {"profile libraries not decodable", libraries, R"([{"name":"a:b:1","url":"u","url":"v"}])", 200,
         R"(duplicate field "url" at $[0])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case, so that only one of the three documents is bad at a time and
        // the requests before it succeed.
        MetadataWorld bad;
        ScopedEnv guard = bad.use();
        bad.server().serve(c.path, c.body, "text/html", c.status);
        std::string message = error_of([&] {
            net::meta::fetch_launch_json(bad.version("1.20.1"), LoaderType::Fabric,
                                         bad.loader(LoaderType::Fabric, "0.16.0"), false);
        });
        std::string expected = c.message;
        // 5 is the length of "@URL@". Messages without the mark are left as they are.
        if (auto at = expected.find("@URL@"); at != std::string::npos) expected.replace(at, 5, bad.url());
        EXPECT_THAT(message, HasSubstr(expected));
    }
}

} // namespace
} // namespace brenmar::test
