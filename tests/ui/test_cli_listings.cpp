// The listings of the built program, against the metadata world on 127.0.0.1.

#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class Listings : public brenmar::test::InstallerRun {};

// The JSON listing is JSON whatever the ids hold: quotes, backslashes, control characters and
// characters beyond ASCII come out escaped, and a JSON reader gets the ids back as served.
TEST_F(Listings, JsonEscapesWhatTheIdsHold) {
    const std::vector<std::string> ids = {"quote\"d", "back\\slash", "esc\x1b[31mred\x07", "line\nbreak",
                                          "\xc3\xa9t\xc3\xa9 \xe2\x80\xa8"};
    auto manifest = nlohmann::ordered_json::parse(world.manifest_json());
    auto intermediary = nlohmann::ordered_json::parse(world.intermediary_json());
    const auto version_template = manifest["versions"][1];
    const auto game_template = intermediary[0];
    manifest["versions"] = nlohmann::ordered_json::array();
    intermediary = nlohmann::ordered_json::array();
    for (const auto& id : ids) {
        auto version = version_template;
        version["id"] = id;
        version["type"] = "release";
        manifest["versions"].push_back(version);
        auto game = game_template;
        game["version"] = id;
        intermediary.push_back(game);
    }
    world.server().serve("/mirror/mc-versions/version_manifest.json", manifest.dump());
    world.server().serve("/meta/v3/versions/intermediary", intermediary.dump());
    auto r = installer(options({"game-versions", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    nlohmann::ordered_json listed;
    ASSERT_NO_THROW(listed = nlohmann::ordered_json::parse(r.out)) << r.out;
    std::vector<std::string> got;
    for (const auto& v : listed["versions"])
        got.push_back(v.value("id", ""));
    EXPECT_EQ(got, ids);
}

} // namespace
