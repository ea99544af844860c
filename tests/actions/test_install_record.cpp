/*
 * Checks the install record through its public calls: to_json and parse for the text form, write
 * and read for the file in a server folder, stale_files and remove_files for clearing up after a
 * changed install. The tests start from one sound sample record and alter a copy, so an outcome
 * can be traced to the change made. Reading gives an empty optional for a record that cannot be
 * used, which is why successful reads are asserted before their fields are looked at or unwrapped
 * with value(). Tests that touch the disk work in a TempDir of their own, so they share no files
 * and can run in any order.
 */
#include "actions/install_record.hpp"

#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brenmar::actions::install_record {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Forty lower-case hex digits each, the form parse accepts; the rejected cases further down use
// 'z' and upper-case 'A' at the same length, so only the characters differ.
const std::string SHA_A(40, 'a'), SHA_B(40, 'b');

// The order of the libraries matters, because the tests address them by index: entry 0 is verified
// and has a URL, entry 1 is unverified, has size 0 and no URL. Between them they cover both states
// of each optional detail.
Record sample() {
    Record r;
    r.family = "fabric";
    r.game = "1.20.1";
    r.loader = "0.16.0";
    r.launch_jar = "fabric-server-launch.jar";
    r.libraries = {{"org.ow2.asm:asm:9.6",
                    {"libraries/org/ow2/asm/asm/9.6/asm-9.6.jar", 12, SHA_A},
                    true,
                    "https://repo.example/maven/org/ow2/asm/asm/9.6/asm-9.6.jar"},
                   {"a.b:c:1", {"libraries/a/b/c/1/c-1.jar", 0, SHA_B}, false}};
    r.server_jar = File{"server.jar", 99, SHA_B};
    return r;
}

// Records are compared by their serialised text, so a mismatch prints both JSON texts. A member
// that to_json does not write cannot be noticed here.
void expect_same(const Record& a, const Record& b) {
    EXPECT_EQ(to_json(a), to_json(b));
    EXPECT_EQ(a.libraries.size(), b.libraries.size());
}

TEST(InstallRecord, WrittenAndReadBackAtomically) {
    TempDir tmp;
    // A link at the record's name is replaced itself; its target is left alone.
    write_file(tmp.path() / "elsewhere.json", "theirs");
    fs::create_symlink(tmp.path() / "elsewhere.json", tmp.path() / FILE_NAME);
    EXPECT_FALSE(read(tmp.path())) << "a record through a link is not this folder's";

    write(tmp.path(), sample());
    EXPECT_FALSE(fs::is_symlink(tmp.path() / FILE_NAME));
    EXPECT_EQ(read_file(tmp.path() / "elsewhere.json"), "theirs");
    auto back = read(tmp.path());
    ASSERT_TRUE(back);
    expect_same(*back, sample());
    EXPECT_FALSE(back->libraries[1].verified);
    ASSERT_NE(back->library_at("libraries/a/b/c/1/c-1.jar"), nullptr);
    EXPECT_EQ(back->library_at("libraries/a/b/c/1/c-1.jar")->name, "a.b:c:1");

    // The second write goes over an ordinary file rather than a link, and shows that a record with
    // no server jar and no libraries is still sound.
    Record bare = sample();
    bare.server_jar.reset();
    bare.libraries.clear();
    write(tmp.path(), bare);
    expect_same(read(tmp.path()).value(), bare);
    // These two names are the whole folder, so neither write may leave a temporary file behind.
    EXPECT_THAT(test::names_in(tmp.path()), testing::ElementsAre(std::string(FILE_NAME), "elsewhere.json"));
}

// A library's URL is only a hint for an early request: one that is not http or https, or not
// text, is left out and the record is read all the same; a record without them is read too.
TEST(InstallRecord, ALibraryUrlOfAnotherKindIsLeftOut) {
    auto json = nlohmann::json::parse(to_json(sample()));
    EXPECT_EQ(json["libraries"][0]["url"], "https://repo.example/maven/org/ow2/asm/asm/9.6/asm-9.6.jar");
    // A library without a URL gets no "url" member at all, not an empty one.
    EXPECT_FALSE(json["libraries"][1].contains("url"));
    for (const nlohmann::json& url : {nlohmann::json("file:///etc/passwd"), nlohmann::json("ftp://x/y.jar"),
                                      nlohmann::json(12), nlohmann::json("http://mirror.example/y.jar")}) {
        SCOPED_TRACE(url.dump());
        // The same document is changed on each pass; only this member is overwritten, so
        // everything else stays as the sample had it.
        json["libraries"][0]["url"] = url;
        auto back = parse(json.dump());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->libraries[0].url, url == "http://mirror.example/y.jar" ? "http://mirror.example/y.jar" : "");
    }
}

// Anything but a sound record of this format is "nothing known".
TEST(InstallRecord, WhatCannotBeUsedIsNothingKnown) {
    // Parses the sample afresh on every call, so changes never add up: each case built with it
    // differs from a sound record by its one edit.
    auto with = [](const std::function<void(nlohmann::ordered_json&)>& change) {
        auto json = nlohmann::ordered_json::parse(to_json(sample()));
        change(json);
        return json.dump();
    };
    // FORMAT + 1 stays a future format when the constant is raised. The path
    // "libraries/../world/level.dat" starts with the right folder, so a check of the prefix alone
    // would let it through.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"garbage", "\x01\xff not json {"},
        {"array", "[]"},
        {"future format", with([](auto& j) { j["format"] = FORMAT + 1; })},
        {"format as text", with([](auto& j) { j["format"] = "1"; })},
        {"no format", with([](auto& j) { j.erase("format"); })},
        {"other family", with([](auto& j) { j["family"] = "forge"; })},
        {"game not text", with([](auto& j) { j["game"] = 1; })},
        {"launch jar outside", with([](auto& j) { j["launch_jar"] = "../fabric-server-launch.jar"; })},
        {"launch jar of another name", with([](auto& j) { j["launch_jar"] = "world.dat"; })},
        {"libraries not an array", with([](auto& j) { j["libraries"] = nlohmann::ordered_json::object(); })},
        {"library leaving the folder",
         with([](auto& j) { j["libraries"][0]["path"] = "libraries/../world/level.dat"; })},
        {"library outside libraries", with([](auto& j) { j["libraries"][0]["path"] = "mods/a.jar"; })},
        {"absolute library", with([](auto& j) { j["libraries"][0]["path"] = "/etc/passwd"; })},
        {"negative size", with([](auto& j) { j["libraries"][0]["size"] = -1; })},
        {"sha1 not hex", with([](auto& j) { j["libraries"][0]["sha1"] = std::string(40, 'z'); })},
        {"sha1 upper case", with([](auto& j) { j["libraries"][0]["sha1"] = std::string(40, 'A'); })},
        {"no verified", with([](auto& j) { j["libraries"][0].erase("verified"); })},
        {"server jar elsewhere", with([](auto& j) { j["server_jar"]["path"] = "../server.jar"; })},
    };
    for (const auto& [what, text] : cases)
        EXPECT_FALSE(parse(text)) << what;
    // Also the control for the cases above: a record that went through the helper and gained a
    // harmless member still parses, so their refusals come from the edits.
    EXPECT_TRUE(parse(with([](auto& j) { j["unknown"] = "later members are ignored"; })));
    // The note of the game's Java is only a note: one that cannot be used is as good as none.
    for (const auto& bad : {nlohmann::ordered_json("17"), nlohmann::ordered_json(0), nlohmann::ordered_json(17.5)}) {
        auto record = parse(with([&](auto& j) { j["java_major"] = bad; }));
        ASSERT_TRUE(record) << bad;
        EXPECT_FALSE(record->java_major) << bad;
    }
    Record noted = sample();
    noted.java_major = 21;
    EXPECT_EQ(parse(to_json(noted)).value().java_major, 21);

    TempDir tmp;
    EXPECT_FALSE(read(tmp.path())) << "no record";
    EXPECT_FALSE(read(tmp.path() / "missing")) << "no folder";
    // Something exists at the name but it is no regular file; read has to answer with nothing here
    // too, not throw.
    fs::create_directory(tmp.path() / FILE_NAME);
    EXPECT_FALSE(read(tmp.path())) << "a folder at the record's name";
}

TEST(InstallRecord, StaleFilesAreWhatOnlyThePreviousRecordNames) {
    Record previous = sample(), next = sample();
    next.family = "quilt";
    next.launch_jar = "quilt-server-launch.jar";
    // Drops the asm library and keeps a.b:c:1, so that path and server.jar are named by both
    // records and must not be listed as stale.
    next.libraries.erase(next.libraries.begin());
    next.libraries.push_back({"x:y:2", {"libraries/x/y/2/y-2.jar", 1, SHA_A}, true});
    // The expected order is fixed: library paths first, then the launch jar. y-2.jar is missing
    // because only the new record names it.
    EXPECT_THAT(stale_files(previous, next),
                testing::ElementsAre("libraries/org/ow2/asm/asm/9.6/asm-9.6.jar", "fabric-server-launch.jar"));
    EXPECT_THAT(stale_files(previous, previous), testing::IsEmpty());
}

// Only listed files go, then the folders that left empty; a folder holding anything else stays,
// and nothing is reached through a link.
TEST(InstallRecord, RemovingFilesKeepsEverythingElse) {
    TempDir tmp;
    const fs::path loc = tmp.path() / "srv", outside = tmp.path() / "outside";
    write_file(loc / "libraries/net/fabricmc/fabric-loader/0.15.7/fabric-loader-0.15.7.jar", "old loader");
    write_file(loc / "libraries/org/ow2/asm/asm/9.5/asm-9.5.jar", "old asm");
    write_file(loc / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar", "new asm");
    write_file(loc / "libraries/user/mine.jar", "planted");
    write_file(loc / "libraries/user/lib/1/lib-1.jar", "listed beside a planted file");
    write_file(loc / "fabric-server-launch.jar", "old launch jar");
    write_file(outside / "lib/2/lib-2.jar", "outside");
    fs::create_directory_symlink(outside, loc / "libraries/linked");

    // Seven paths go in and four come back, in the order given. The one behind the link, the one
    // that does not exist and the one containing ".." are passed over without stopping the rest,
    // as the launch jar after them is still removed.
    auto removed = remove_files(loc, {"libraries/net/fabricmc/fabric-loader/0.15.7/fabric-loader-0.15.7.jar",
                                      "libraries/org/ow2/asm/asm/9.5/asm-9.5.jar", "libraries/user/lib/1/lib-1.jar",
                                      "libraries/linked/lib/2/lib-2.jar", "libraries/gone/g/1/g-1.jar",
                                      "libraries/../outside/lib/2/lib-2.jar", "fabric-server-launch.jar"});
    EXPECT_THAT(removed, testing::ElementsAre("libraries/net/fabricmc/fabric-loader/0.15.7/fabric-loader-0.15.7.jar",
                                              "libraries/org/ow2/asm/asm/9.5/asm-9.5.jar",
                                              "libraries/user/lib/1/lib-1.jar", "fabric-server-launch.jar"));
    // The old loader was the only file below net, so its version folder and each parent empty in
    // turn.
    EXPECT_FALSE(fs::exists(loc / "libraries/net")) << "emptied up to libraries/";
    // Climbing stops one level up here, since the asm folder still holds 9.6.
    EXPECT_FALSE(fs::exists(loc / "libraries/org/ow2/asm/asm/9.5"));
    EXPECT_EQ(read_file(loc / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"), "new asm");
    EXPECT_EQ(read_file(loc / "libraries/user/mine.jar"), "planted");
    // The folders lib/1 and lib go, while user stays because of mine.jar.
    EXPECT_FALSE(fs::exists(loc / "libraries/user/lib"));
    EXPECT_EQ(read_file(outside / "lib/2/lib-2.jar"), "outside");
    EXPECT_FALSE(fs::exists(loc / "fabric-server-launch.jar"));
}

} // namespace
} // namespace brenmar::actions::install_record
