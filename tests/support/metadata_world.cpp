/*
 * Serves a small, self-consistent copy of the game mirror, the loader metadata and a maven
 * repository, and gives tests the results to expect from it. Templates in version_data() are
 * filled by fill() with the addresses and jar digests of the running server; build() registers the
 * outcome when a world is constructed. The game jars and documents in docs_ are shared state:
 * changing a server jar or its listed record fills and serves that version's documents again. The
 * expected texts come from the same placeholders as the served ones, so both follow such a change.
 */
#include "support/metadata_world.hpp"

#include "support/tls.hpp"
#include "util/maven.hpp"
#include "util/string.hpp"

#include <openssl/evp.h>
#include <zip.h>

#include <fmt/format.h>

#include <stdexcept>

namespace brenmar::test {

namespace {

using net::meta::LoaderType;

using util::replace_all;

// Normalises a template into the compact text the installer's own writer would produce.
std::string compact(const std::string& json) { return nlohmann::ordered_json::parse(json).dump(); }

// One version as it is served and as it should come out. base is the version manifest, launch
// holds the further documents listed in the details, and expected is the merged launch document.
// The entries below are brace-initialised, so the order of the fields matters. client_null makes
// the details give the client download as null instead of leaving it out.
struct VersionData {
    WorldVersion info;
    const char* base;
    std::vector<const char*> launch;
    const char* expected;
    bool client_jar, server_jar, client_null;
};

// @MIRROR@ is the mirror's base URL; @CLIENT@ and @SERVER@ are the version's download records.
const std::vector<VersionData>& version_data() {
    // Each expected text must be kept in step with its base and launch texts. For b1.7.3 the base
    // lists asm-all 4.1 and 5.0 and the result keeps only 5.0; the lwjgl libraries named by both
    // base and launch appear once; the server download and the asset index come from the two
    // launch documents. Every result has "-vanilla" added to its id. 1.2.5 has no game ids, so it
    // gets no loader documents, and a0.2.8 has only a server jar.
    static const std::vector<VersionData> data = {
        {{"23w31a", "snapshot", "2023-08-02T11:52:32Z", true, "3.3.2", {"23w31a"}},
         R"({"id":"23w31a","type":"snapshot","mainClass":"net.minecraft.client.main.Main",
             "releaseTime":"2023-08-02T11:52:32Z",
             "arguments":{"game":["--username","${auth_player_name}"],"jvm":["-cp","${classpath}"]},
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "libraries":[{"name":"org.lwjgl:lwjgl:3.3.2"}],
             "assetIndex":{"id":"8","url":"@MIRROR@/assets/8.json"}})",
         {R"({"id":"23w31a","libraries":[{"name":"org.lwjgl:lwjgl:3.3.2"}],
              "javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})"},
         R"({"id":"23w31a-vanilla","type":"snapshot","mainClass":"net.minecraft.client.main.Main",
             "releaseTime":"2023-08-02T11:52:32Z",
             "arguments":{"game":["--username","${auth_player_name}"],"jvm":["-cp","${classpath}"]},
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "libraries":[{"name":"org.lwjgl:lwjgl:3.3.2"}],
             "assetIndex":{"id":"8","url":"@MIRROR@/assets/8.json"},
             "javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})",
         true,
         true,
         false},
        {{"1.20.1", "release", "2023-06-12T13:25:51+00:00", true, "3.3.1", {"1.20.1"}},
         R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",
             "releaseTime":"2023-06-12T13:25:51+00:00",
             "arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",
                                  {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],
                          "jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]},
             "downloads":{"client":@CLIENT@},
             "javaVersion":{"component":"java-runtime-gamma","majorVersion":17},
             "libraries":[{"name":"com.mojang:logging:1.1.1"},{"name":"org.lwjgl:lwjgl:3.3.1"},
                          {"name":"org.ow2.asm:asm:9.3"}]})",
         {R"({"id":"1.20.1","assetIndex":{"id":"5","url":"@MIRROR@/assets/5.json"},
              "downloads":{"client":@CLIENT@,"server":@SERVER@},
              "libraries":[{"name":"org.lwjgl:lwjgl:3.3.1"}],"type":"release"})"},
         R"({"id":"1.20.1-vanilla","type":"release","mainClass":"net.minecraft.client.main.Main",
             "releaseTime":"2023-06-12T13:25:51+00:00",
             "arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",
                                  {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],
                          "jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]},
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "javaVersion":{"component":"java-runtime-gamma","majorVersion":17},
             "libraries":[{"name":"com.mojang:logging:1.1.1"},{"name":"org.lwjgl:lwjgl:3.3.1"},
                          {"name":"org.ow2.asm:asm:9.3"}],
             "assetIndex":{"id":"5","url":"@MIRROR@/assets/5.json"}})",
         true,
         true,
         false},
        {{"1.2.5", "release", "2012-03-29T22:00:00+00:00", false, "2.9.0", {}},
         R"({"id":"1.2.5","type":"release","mainClass":"net.minecraft.launchwrapper.Launch",
             "minecraftArguments":"${auth_player_name} ${auth_session}",
             "releaseTime":"2012-03-29T22:00:00+00:00",
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "libraries":[{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}]})",
         {R"({"id":"1.2.5","libraries":[{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}]})"},
         R"({"id":"1.2.5-vanilla","type":"release","mainClass":"net.minecraft.launchwrapper.Launch",
             "minecraftArguments":"${auth_player_name} ${auth_session}",
             "releaseTime":"2012-03-29T22:00:00+00:00",
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "libraries":[{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}]})",
         true,
         true,
         false},
        {{"b1.7.3", "old_beta", "2011-07-07T22:00:00+00:00", false, "2.9.0", {"b1.7.3-client", "b1.7.3-server"}},
         R"({"id":"b1.7.3","type":"old_beta","mainClass":"net.minecraft.launchwrapper.Launch",
             "minecraftArguments":"${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets} --tweakClass net.minecraft.launchwrapper.AlphaVanillaTweaker",
             "releaseTime":"2011-07-07T22:00:00+00:00",
             "downloads":{"client":@CLIENT@},
             "libraries":[{"name":"net.minecraft:launchwrapper:1.6"},{"name":"org.ow2.asm:asm-all:4.1"},
                          {"name":"org.ow2.asm:asm-all:5.0"},{"name":"org.lwjgl.lwjgl:lwjgl_util:2.9.0"},
                          {"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}]})",
         {R"({"assetIndex":{"id":"pre-1.6","url":"@MIRROR@/assets/pre-1.6.json"},"assets":"pre-1.6"})",
          R"({"id":"b1.7.3","libraries":[{"name":"org.lwjgl.lwjgl:lwjgl_util:2.9.0"},{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}],
              "downloads":{"client":@CLIENT@,"server":@SERVER@},"type":"old_beta"})"},
         R"({"id":"b1.7.3-vanilla","type":"old_beta","mainClass":"net.minecraft.launchwrapper.Launch",
             "minecraftArguments":"${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets} --tweakClass net.minecraft.launchwrapper.AlphaVanillaTweaker",
             "releaseTime":"2011-07-07T22:00:00+00:00",
             "downloads":{"client":@CLIENT@,"server":@SERVER@},
             "libraries":[{"name":"net.minecraft:launchwrapper:1.6"},{"name":"org.ow2.asm:asm-all:5.0"},
                          {"name":"org.lwjgl.lwjgl:lwjgl_util:2.9.0"},{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0"}],
             "assetIndex":{"id":"pre-1.6","url":"@MIRROR@/assets/pre-1.6.json"},"assets":"pre-1.6"})",
         true,
         true,
         false},
        {{"a0.2.8", "alpha_server", "2010-08-25T20:00:00.500+02:00", false, "", {"a0.2.8-server"}},
         R"({"id":"a0.2.8","type":"alpha_server","mainClass":"com.mojang.minecraft.server.MinecraftServer",
             "releaseTime":"2010-08-25T20:00:00.500+02:00","downloads":{"server":@SERVER@},"libraries":[]})",
         {R"({"id":"a0.2.8","downloads":{"server":@SERVER@}})"},
         R"({"id":"a0.2.8-vanilla","type":"alpha_server","mainClass":"com.mojang.minecraft.server.MinecraftServer",
             "releaseTime":"2010-08-25T20:00:00.500+02:00","downloads":{"server":@SERVER@},"libraries":[]})",
         false,
         true,
         true},
    };
    return data;
}

const std::map<std::string, std::vector<std::string>>& extra_libraries() {
    // Keyed by game id, not version id: b1.7.3 has separate client and server ids and so needs two
    // entries. The order of the names is the order in which the expected loader documents list
    // them.
    static const std::map<std::string, std::vector<std::string>> extras = {
        {"1.20.1", {"net.brenmarmc:brenmar-mixin-extras:0.3.5"}},
        {"b1.7.3-client", {"net.brenmarmc:legacy-input-fix:1.0.0", "org.example.libs:tiny-util:2.1"}},
        {"b1.7.3-server", {"net.brenmarmc:legacy-input-fix:1.0.0", "org.example.libs:tiny-util:2.1"}},
    };
    return extras;
}

// Loader documents: @R@ loader version, @V@ game version id, @G@ intermediary game id.
const char* loader_head(LoaderType type, bool server) {
    // Every text stops inside the open "libraries" array; loader_template() adds the entries and
    // the closing brackets. The spaces inside the FabricMcEmu argument are part of the value and
    // survive compact(), which drops only white space outside strings.
    if (type == LoaderType::Fabric)
        return server ? R"({"id":"fabric-loader-@R@-@V@","inheritsFrom":"@V@","type":"release",
                           "mainClass":"net.fabricmc.loader.impl.launch.knot.KnotServer","arguments":{"game":[]},"libraries":[)"
                      : R"({"id":"fabric-loader-@R@-@V@","inheritsFrom":"@V@","releaseTime":"2024-06-01T12:00:00+0000",
                           "time":"2024-06-01T12:00:00+0000","type":"release",
                           "mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
                           "arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},"libraries":[)";
    return server ? R"({"id":"quilt-loader-@R@-@V@","inheritsFrom":"@V@","type":"release",
                       "mainClass":"org.quiltmc.loader.impl.launch.knot.KnotServer",
                       "launcherMainClass":"org.quiltmc.loader.impl.launch.server.QuiltServerLauncher",
                       "arguments":{"game":[]},"libraries":[)"
                  : R"({"id":"quilt-loader-@R@-@V@","inheritsFrom":"@V@","type":"release",
                       "mainClass":"org.quiltmc.loader.impl.launch.knot.KnotClient","arguments":{"game":[]},"libraries":[)";
}

const char* loader_libraries(LoaderType type, bool expected) {
    // The expected text differs from the served one in a single entry: the intermediary (Fabric)
    // or hashed (Quilt) library becomes solvane-intermediary, at the same place in the list and
    // with the world's maven address. No text ends with a comma, so entries appended later must
    // bring their own.
    if (type == LoaderType::Fabric)
        return expected ? R"({"name":"org.ow2.asm:asm:9.6","url":"@MAVEN@"},
                             {"name":"net.brenmarmc:solvane-intermediary:@G@","url":"@MAVEN@"},
                             {"name":"net.fabricmc:fabric-loader:@R@","url":"@MAVEN@"})"
                        : R"({"name":"org.ow2.asm:asm:9.6","url":"@MAVEN@"},
                             {"name":"net.fabricmc:intermediary:@G@","url":"@UP@"},
                             {"name":"net.fabricmc:fabric-loader:@R@","url":"@MAVEN@"})";
    return expected ? R"({"name":"net.brenmarmc:solvane-intermediary:@G@","url":"@MAVEN@"},
                         {"name":"org.quiltmc:quilt-loader:@R@","url":"@MAVEN@"},
                         {"name":"org.ow2.asm:asm:9.6","url":"@MAVEN@"})"
                    : R"({"name":"org.quiltmc:hashed:@G@","url":"@UP@"},
                         {"name":"org.quiltmc:quilt-loader:@R@","url":"@MAVEN@"},
                         {"name":"org.ow2.asm:asm:9.6","url":"@MAVEN@"})";
}

const std::vector<std::string>& loader_versions(LoaderType type) {
    // The order of these lists counts: loader() derives the build numbers from it.
    return type == LoaderType::Fabric ? MetadataWorld::FABRIC_VERSIONS : MetadataWorld::QUILT_VERSIONS;
}

} // namespace

// Builds the archive wholly in memory and returns its bytes. Any libzip failure while it is
// opened, filled or closed throws std::runtime_error.
std::string make_jar(const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) throw std::runtime_error("zip source");
    // Closing or discarding the archive releases one reference to the source. This second one
    // keeps the buffer alive, so the finished bytes can be read from it afterwards.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(source);
        throw std::runtime_error("zip open");
    }
    // libzip reads entry data only when the archive is closed, so keep it alive until then.
    std::vector<std::pair<std::string, std::string>> all;
    // The manifest goes in right after its folder, since Java's JarInputStream looks for it only
    // at the start of an archive.
    all.emplace_back("META-INF/MANIFEST.MF", manifest);
    all.insert(all.end(), entries.begin(), entries.end());
    zip_dir_add(archive, "META-INF", ZIP_FL_ENC_UTF_8);
    for (const auto& [name, data] : all) {
        // The last argument, 0, leaves the data owned by the vector, and libzip keeps only a
        // pointer to it. The vector must therefore not change from here until zip_close().
        zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
        // A successful zip_file_add() takes over the entry's source; after a failure it is still
        // ours to free. With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry, so a
        // caller may pass its own META-INF/MANIFEST.MF.
        if (!entry || zip_file_add(archive, name.c_str(), entry, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (entry) zip_source_free(entry);
            zip_discard(archive);
            zip_source_free(source);
            throw std::runtime_error("zip add");
        }
    }
    if (zip_close(archive) < 0) {
        // A failed zip_close() leaves the archive open, so it has to be discarded before the kept
        // reference is given up.
        zip_discard(archive);
        zip_source_free(source);
        throw std::runtime_error("zip close");
    }
    std::string bytes;
    if (zip_source_open(source) == 0) {
        // The size is found by seeking to the end and asking for the position; the second seek
        // goes back so that the read starts at the first byte.
        zip_source_seek(source, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(source);
        zip_source_seek(source, 0, SEEK_SET);
        bytes.resize(static_cast<std::size_t>(size));
        zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(source);
    }
    zip_source_free(source);
    return bytes;
}

std::string MetadataWorld::sha1_hex(const std::string& data) {
    // The buffer has room for any OpenSSL digest; len then says how much SHA-1 filled, 20 bytes,
    // which gives 40 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr))
        throw std::runtime_error("sha1 failed");
    std::string out;
    // The width of two keeps a leading zero: byte 10 becomes "0a". Without it the digest would be
    // too short for some data.
    for (unsigned int i = 0; i < len; ++i)
        out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Replaces the version's server jar everywhere it shows. The order matters: the bytes are stored
// first and a record set by list_server_jar() is dropped, because serve_documents() works out the
// new digest and size from them. An unknown id throws std::out_of_range before anything changes.
void MetadataWorld::set_server_jar(const std::string& id, std::string bytes) {
    Docs& d = docs_.at(id);
    d.server_jar = std::move(bytes);
    d.server_listed.reset();
    serve_game_jar(id, true);
    serve_documents(id);
}

void MetadataWorld::serve_game_jar(const std::string& id, bool server) {
    // The handler below captures a copy of these bytes, so a later change in docs_ reaches clients
    // only when this method is called again, as set_server_jar() does.
    const std::string& bytes = server ? docs_.at(id).server_jar : docs_.at(id).client_jar;
    // With the status left to httplib, a Range header gets 206 and the part asked for, as from
    // the real mirror; a status set to 200 would cut the body without saying so.
    server_->handle(fmt::format("/mirror/jars/{}/{}.jar", id, server ? "server" : "client"),
                    [bytes](const httplib::Request&, httplib::Response& res) {
                        res.set_content(bytes, "application/java-archive");
                    });
}

void MetadataWorld::list_server_jar(const std::string& id, const std::string& sha1, std::uint64_t size) {
    // Only the record in the documents changes, while the jar stays as it was. A test can thus
    // make the listed digest or size disagree with what is downloaded. The record lasts until
    // set_server_jar() clears it.
    docs_.at(id).server_listed.emplace(sha1, size);
    serve_documents(id);
}

std::string MetadataWorld::maven_path(const std::string& name) {
    auto parts = util::split_maven_path(name);
    // Throwing here shows a mistyped library name in a test at once, instead of as a missing file
    // later.
    if (!parts) throw std::invalid_argument("not a maven name: " + name);
    return util::maven_jar_path(*parts);
}

MetadataWorld::MetadataWorld(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<TlsFixtureServer>(cert, key)) {
    // The server has to exist before build(), which registers paths on it and writes its address
    // into nearly every document.
    build();
}

MetadataWorld::MetadataWorld(Transport transport)
    : server_(transport == Transport::Https ? std::make_unique<TlsFixtureServer>()
                                            : std::make_unique<FixtureServer>()) {
    build();
}

void MetadataWorld::add_library(const std::string& name, const std::string& main_class) {
    // A library keeps the jar it was first given, so its bytes and published digest stay the same
    // when several game ids share it, as both b1.7.3 ids do. A main_class passed for a name
    // already present is ignored.
    if (jars_.count(name)) return;
    // Manifest lines end in CR LF, and the blank line at the end closes the main section.
    std::string manifest = "Manifest-Version: 1.0\r\n";
    if (!main_class.empty()) manifest += "Main-Class: " + main_class + "\r\n";
    manifest += "Created-By: brenmar test world\r\n\r\n";
    // The library's name goes into the jar, so different libraries have different contents and
    // digests, and a mix-up shows.
    jars_[name] = make_jar(manifest, {{"library.txt", name + "\n"}});
    server_->serve("/maven/" + maven_path(name), jars_[name], "application/java-archive");
    // As maven repositories publish them: the digest, then two spaces and the file's name.
    server_->serve("/maven/" + maven_path(name) + ".sha1",
                   sha1_hex(jars_[name]) + "  " + maven_path(name).substr(maven_path(name).rfind('/') + 1) + "\n",
                   "text/plain");
}

std::string MetadataWorld::download_json(const std::string& id, bool server) const {
    const Docs& d = docs_.at(id);
    const std::string& jar = server ? d.server_jar : d.client_jar;
    // A record from list_server_jar() takes the place of the real digest and size. It applies to
    // the server only, and the address stays that of the jar served.
    if (server && d.server_listed)
        return fmt::format(R"({{"sha1":"{}","size":{},"url":"{}/jars/{}/server.jar"}})", d.server_listed->first,
                           d.server_listed->second, manifest_url(), id);
    // Digest and size are computed from the very bytes that are served, so a download checked
    // against this record matches. The doubled braces are fmt's way to write single ones.
    return fmt::format(R"({{"sha1":"{}","size":{},"url":"{}/jars/{}/{}.jar"}})", sha1_hex(jar), jar.size(),
                       manifest_url(), id, server ? "server" : "client");
}

// Turns a template into the compact document for one version. The jars must be in docs_ already,
// since their records go into the text.
std::string MetadataWorld::fill(std::string text, const std::string& id) const {
    text = replace_all(std::move(text), "@MIRROR@", manifest_url());
    const Docs& d = docs_.at(id);
    // An absent jar leaves its placeholder standing. As @CLIENT@ and @SERVER@ stand unquoted,
    // compact() then fails to parse the text, so a template that names a jar its version lacks
    // throws instead of being served.
    if (!d.client_jar.empty()) text = replace_all(std::move(text), "@CLIENT@", download_json(id, false));
    if (!d.server_jar.empty()) text = replace_all(std::move(text), "@SERVER@", download_json(id, true));
    return compact(text);
}

void MetadataWorld::build() {
    // ordered_json keeps the keys in the order written. Some entries here, such as a1.2.6 and
    // c1.10.1, name versions that the list below does not contain.
    nlohmann::ordered_json manifest = {{"latest",
                                        {{"old_alpha", "a1.2.6"},
                                         {"classic_server", "c1.10.1"},
                                         {"alpha_server", "a0.2.8"},
                                         {"old_beta", "b1.7.3"},
                                         {"snapshot", "23w31a"},
                                         {"release", "1.20.1"},
                                         {"pending", ""}}},
                                       {"versions", nlohmann::ordered_json::array()}};
    nlohmann::ordered_json intermediary = nlohmann::ordered_json::array();

    // For each version the jars come first, then the documents that quote their digests, then the
    // manifest entry that points to them.
    for (const VersionData& v : version_data()) {
        const std::string& id = v.info.id;
        // This has to come before serve_documents(), because details_json() looks the version up
        // in versions_ through info().
        versions_.push_back(v.info);
        Docs& d = docs_[id];
        if (v.client_jar)
            d.client_jar = make_jar("Manifest-Version: 1.0\r\nMain-Class: net.minecraft.client.Minecraft\r\n\r\n",
                                    {{"version.txt", id + " client\n"}});
        if (v.server_jar)
            d.server_jar = make_jar("Manifest-Version: 1.0\r\nMain-Class: net.minecraft.server.Main\r\n\r\n",
                                    {{"version.txt", id + " server\n"}});
        d.client_null = v.client_null;
        serve_documents(id);
        if (!d.client_jar.empty()) serve_game_jar(id, false);
        if (!d.server_jar.empty()) serve_game_jar(id, true);

        // version() builds the same addresses for the parsed form of this entry; a change to the
        // paths must be made in both, and in serve_documents(), which registers them.
        manifest["versions"].push_back({{"id", id},
                                        {"type", v.info.type},
                                        {"url", manifest_url() + "/mc-versions/version/manifest/" + id + ".json"},
                                        {"time", v.info.release_time},
                                        {"releaseTime", v.info.release_time},
                                        {"details", manifest_url() + "/details/" + id + ".json"}});
        // One entry for each game id, not for each version: b1.7.3 adds two and 1.2.5 none. Only
        // releases and old betas count as stable, so 23w31a and a0.2.8-server do not.
        for (const std::string& game_id : v.info.game_ids)
            intermediary.push_back({{"maven", intermediary_maven(game_id)},
                                    {"version", game_id},
                                    {"stable", v.info.type == "release" || v.info.type == "old_beta"}});
    }
    // The texts are kept as served, so manifest_json() and intermediary_json() return exactly what
    // a client receives.
    manifest_text_ = manifest.dump();
    intermediary_text_ = intermediary.dump();
    server_->serve("/mirror/mc-versions/version_manifest.json", manifest_text_);
    server_->serve("/meta/v3/versions/intermediary", intermediary_text_);

    add_library("org.ow2.asm:asm:9.6");
    // Registers, for each loader, its version list, a jar for each version and a launch document
    // for each pairing of loader version and game id.
    for (LoaderType type : net::meta::LOADER_TYPES) {
        server_->serve(std::string("/meta/v3/versions/") + net::meta::loader_list_path(type), loader_list_json(type));
        for (const std::string& r : loader_versions(type)) {
            // Only Fabric's jar names a main class in its manifest; Quilt's server document
            // carries a launcherMainClass instead.
            if (type == LoaderType::Fabric)
                add_library("net.fabricmc:fabric-loader:" + r,
                            "net.fabricmc.loader.impl.launch.server.FabricServerLauncher");
            else
                add_library("org.quiltmc:quilt-loader:" + r);
            for (const WorldVersion& v : versions_) {
                for (const std::string& g : v.game_ids) {
                    std::string base =
                        fmt::format("/meta/v3/versions/{}-loader/{}/{}/", net::meta::loader_name(type), g, r);
                    // A plain id such as 1.20.1 gets both documents. b1.7.3-client gets only the
                    // client profile, and b1.7.3-server and a0.2.8-server only the server one.
                    if (!g.ends_with("-server"))
                        server_->serve(base + "profile/json", loader_template(type, g, r, false, false));
                    if (!g.ends_with("-client"))
                        server_->serve(base + "server/json", loader_template(type, g, r, true, false));
                }
            }
        }
    }
    // These libraries depend on the game id alone, so they are added once, outside the loop over
    // the loaders.
    for (const WorldVersion& v : versions_) {
        for (const std::string& g : v.game_ids) {
            add_library("net.brenmarmc:solvane-intermediary:" + g);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& lib : profile_libraries(g)) {
                add_library(lib.name);
                list.push_back({{"name", lib.name}, {"url", lib.url}});
            }
            // Served for every game id: one without extra libraries, such as 23w31a, answers with
            // an empty array rather than an error.
            server_->serve("/meta/v3/versions/libraries/" + g, list.dump());
        }
    }
}

// Fills and registers all documents of one version. It runs in build() and again whenever a jar or
// its listed record changes, and always starts from the templates, as the filled texts no longer
// hold placeholders to replace.
void MetadataWorld::serve_documents(const std::string& id) {
    for (const VersionData& v : version_data()) {
        if (v.info.id != id) continue;
        Docs& d = docs_.at(id);
        d.base = fill(v.base, id);
        // Without this a second call would append to the earlier documents, and the details would
        // list each of them twice.
        d.launch.clear();
        for (const char* launch : v.launch)
            d.launch.push_back(fill(launch, id));
        d.expected = fill(v.expected, id);
        server_->serve("/mirror/mc-versions/version/manifest/" + id + ".json", d.base);
        for (std::size_t i = 0; i < d.launch.size(); ++i)
            server_->serve(fmt::format("/mirror/launch/{}/{}.json", id, i), d.launch[i]);
        // Comes last because details_json() counts the entries of d.launch to write their
        // addresses.
        server_->serve("/mirror/details/" + id + ".json", details_json(id));
    }
}

ScopedEnv MetadataWorld::use() const {
    // Uses the same list as installer_options(), so code called inside the test and a started
    // installer are pointed at the same world.
    ScopedEnv guard;
    for (const auto& [name, value] : env())
        guard.set(name, value.c_str());
    return guard;
}

std::vector<std::pair<std::string, std::string>> MetadataWorld::env() const {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"BRENMAR_MANIFEST_URL", manifest_url()}, {"BRENMAR_META_URL", meta_url()}, {"BRENMAR_MAVEN_URL", maven_url()}};
    // OpenSSL reads its default CA file from SSL_CERT_FILE; with it a client accepts certificates
    // issued by the tests' own authority. A plain HTTP world leaves the variable alone.
    if (url().starts_with("https:")) vars.emplace_back("SSL_CERT_FILE", test_pki().ca_cert.string());
    return vars;
}

// The reference points into versions_, which grows only during build(), so it stays valid for the
// life of a finished world.
const WorldVersion& MetadataWorld::info(const std::string& id) const {
    for (const WorldVersion& v : versions_)
        if (v.id == id) return v;
    throw std::out_of_range("no such world version: " + id);
}

// The parsed form of the manifest entry that build() writes for this id, for tests that call the
// installer's code without fetching the manifest.
net::manifest::MinecraftVersion MetadataWorld::version(const std::string& id) const {
    const WorldVersion& v = info(id);
    net::manifest::MinecraftVersion m;
    m.id = v.id;
    m.type = v.type;
    m.url = manifest_url() + "/mc-versions/version/manifest/" + id + ".json";
    // The time is parsed because the world's spellings differ: a0.2.8 has a fraction and an
    // offset, and its 20:00:00.500+02:00 is 18:00:00.5 in UTC.
    auto instant = net::manifest::parse_rfc3339(v.release_time);
    if (!instant) throw std::runtime_error("bad world release time " + v.release_time);
    m.release_time = *instant;
    m.details = manifest_url() + "/details/" + id + ".json";
    return m;
}

net::meta::LoaderVersion MetadataWorld::loader(LoaderType type, const std::string& version) const {
    const auto& list = loader_versions(type);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != version) continue;
        net::meta::LoaderVersion l;
        l.version = version;
        // A hyphen marks a pre-release: a version like 1.0.0-beta.1 is not stable, while 1.0.0 is.
        l.stable = version.find('-') == std::string::npos;
        l.maven =
            std::string(type == LoaderType::Fabric ? "net.fabricmc:fabric-loader:" : "org.quiltmc:quilt-loader:") +
            version;
        l.separator = type == LoaderType::Fabric ? "+build." : ".";
        // Build numbers fall along the list: the first version gets 300, the second 299.
        // Reordering or inserting versions therefore changes the numbers of those after them.
        l.build = static_cast<std::int32_t>(300 - i);
        return l;
    }
    throw std::out_of_range("no such world loader version: " + version);
}

std::string MetadataWorld::manifest_json() const { return manifest_text_; }

std::string MetadataWorld::details_json(const std::string& id) const {
    const Docs& d = docs_.at(id);
    const WorldVersion& v = info(id);
    nlohmann::ordered_json manifests = nlohmann::ordered_json::array();
    // The first document is typed "mojang" and any later one "extra"; only b1.7.3 has a second.
    // The index in the address must match the one serve_documents() registers.
    for (std::size_t i = 0; i < d.launch.size(); ++i)
        manifests.push_back({{"type", i == 0 ? "mojang" : "extra"},
                             {"url", fmt::format("{}/launch/{}/{}.json", manifest_url(), id, i)}});
    nlohmann::ordered_json downloads = nlohmann::ordered_json::object();
    // The client key has three forms: a record when there is a jar, null when client_null is set,
    // as for a0.2.8, and otherwise no key at all. The record is parsed again so that it nests as
    // an object, not as a string.
    if (!d.client_jar.empty())
        downloads["client"] = nlohmann::ordered_json::parse(download_json(id, false));
    else if (d.client_null)
        downloads["client"] = nullptr;
    if (!d.server_jar.empty()) downloads["server"] = nlohmann::ordered_json::parse(download_json(id, true));
    nlohmann::ordered_json details = {{"manifests", manifests},
                                      {"sharedMappings", v.shared_mappings},
                                      {"normalizedVersion", id},
                                      {"downloads", downloads}};
    return details.dump();
}

std::string MetadataWorld::intermediary_json() const { return intermediary_text_; }

std::string MetadataWorld::loader_list_json(LoaderType type) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& r : loader_versions(type)) {
        // Going through loader() keeps the served list equal to the objects that tests get from
        // it.
        net::meta::LoaderVersion l = loader(type, r);
        list.push_back({{"separator", l.separator},
                        {"build", l.build},
                        {"maven", l.maven},
                        {"version", l.version},
                        {"stable", l.stable}});
    }
    return list.dump();
}

// Filled together with the served documents, so after set_server_jar() or list_server_jar() it
// already holds the new server record.
std::string MetadataWorld::game_launch_json(const std::string& id) const { return docs_.at(id).expected; }

// Finds the version a game id belongs to: both b1.7.3-client and b1.7.3-server give b1.7.3. A
// version id is found only if it is also a game id, so 1.2.5 throws.
std::string MetadataWorld::game_id_version(const std::string& game_id) const {
    for (const WorldVersion& v : versions_)
        for (const std::string& g : v.game_ids)
            if (g == game_id) return v.id;
    throw std::out_of_range("no such world game id: " + game_id);
}

// Puts a loader document together from its parts: as the metadata service sends it, or, with
// expected set, as the installer should write it.
std::string MetadataWorld::loader_template(LoaderType type, const std::string& game_id,
                                           const std::string& loader_version, bool server, bool expected) const {
    std::string text = std::string(loader_head(type, server)) + loader_libraries(type, expected);
    // The served document lacks the extra libraries, which a client gets from the separate
    // libraries address; the expected one has them at the end. Each begins with the comma that the
    // list before it leaves out.
    if (expected)
        for (const auto& lib : profile_libraries(game_id))
            text += fmt::format(R"(,{{"name":"{}","url":"{}"}})", lib.name, lib.url);
    text += "]}";
    text = replace_all(std::move(text), "@R@", loader_version);
    // The version id and the game id may differ: for b1.7.3-client the document inherits from
    // b1.7.3, while the intermediary library has version b1.7.3-client.
    text = replace_all(std::move(text), "@V@", game_id_version(game_id));
    text = replace_all(std::move(text), "@G@", game_id);
    text = replace_all(std::move(text), "@MAVEN@", maven_url());
    // Only the served texts use this address, for the library that is to be replaced. build()
    // registers nothing below it, so an installer that still tried to fetch that library would not
    // get it from this world.
    text = replace_all(std::move(text), "@UP@", url() + "/upstream/");
    return compact(text);
}

nlohmann::ordered_json MetadataWorld::loader_launch_json(LoaderType type, const std::string& game_id,
                                                         const std::string& loader_version, bool server) const {
    // Returned as ordered_json, which keeps the order of the keys, so a test can compare the order
    // as well as the values.
    return nlohmann::ordered_json::parse(loader_template(type, game_id, loader_version, server, true));
}

std::string MetadataWorld::loader_launch_id(LoaderType type, const std::string& game_id,
                                            const std::string& loader_version) const {
    // Must agree with the "id" that the texts in loader_head() form from the same loader and
    // version.
    return fmt::format("{}-loader-{}-{}", net::meta::loader_name(type), loader_version, game_id_version(game_id));
}

std::string MetadataWorld::intermediary_maven(const std::string& game_id) const {
    // The same name is written out in loader_libraries() and where build() adds the jar; all of
    // them have to change together.
    return "net.brenmarmc:solvane-intermediary:" + game_id;
}

std::vector<net::meta::ProfileJsonLibrary> MetadataWorld::profile_libraries(const std::string& game_id) const {
    std::vector<net::meta::ProfileJsonLibrary> out;
    auto it = extra_libraries().find(game_id);
    // A game id without extras, known or not, gives an empty list. The result feeds both the
    // served library list and the expected loader documents, so the two cannot drift apart.
    if (it != extra_libraries().end())
        for (const std::string& name : it->second)
            out.push_back({name, maven_url()});
    return out;
}

// Gives the bytes served for a library, and throws std::out_of_range for a name that add_library()
// never received.
std::string MetadataWorld::library_jar(const std::string& name) const { return jars_.at(name); }

std::string MetadataWorld::game_jar(const std::string& id, bool server) const {
    const Docs& d = docs_.at(id);
    // Empty when the version has no such jar, as for the client of a0.2.8.
    return server ? d.server_jar : d.client_jar;
}

} // namespace brenmar::test
