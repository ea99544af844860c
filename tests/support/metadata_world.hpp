#pragma once

// A small, consistent "metadata world" on one FixtureServer at 127.0.0.1: the version manifest
// mirror, the loader metadata server and the maven repository, with the documents every
// installation reads and the results the installer is expected to make from them.
//
// The three base URLs are distinct prefixes of the one server, so a path built on the wrong base
// gets the server's HTML 404 page:
//   manifest mirror  url() + "/mirror"   mc-versions/version_manifest.json,
//                                        mc-versions/version/manifest/<id>.json (base launch documents),
//                                        details/<id>.json, launch/<id>/<n>.json (the details' launch
//                                        documents), jars/<id>/client.jar, jars/<id>/server.jar
//   metadata server  url() + "/meta"     v3/versions/intermediary, v3/versions/fabric-loader,
//                                        v3/versions/quilt-loader, v3/versions/libraries/<game id>,
//                                        v3/versions/<family>-loader/<game id>/<loader>/profile/json
//                                        (game ids without "-server") and .../server/json (without "-client")
//   maven releases   url() + "/maven/"   <group path>/<artifact>/<version>/<artifact>-<version>.jar,
//                                        and beside each jar its .jar.sha1 ("<hex>  <file name>\n")
//   upstream         url() + "/upstream/" the "url" of intermediary libraries before they are
//                                        rewritten; nothing is served there
//
// Game versions, in manifest order (newest first):
//   "23w31a"  snapshot,     shared mappings, LWJGL 3.3.2, "arguments", intermediary "23w31a"; Java 17
//                           (javaVersion in the details' launch document)
//   "1.20.1"  release,      shared mappings, LWJGL 3.3.1, "arguments" with game and jvm members,
//                           a conditional game argument; intermediary "1.20.1"; one profile library;
//                           Java 17 (javaVersion in the mirror's own document)
//   "1.2.5"   release,      split mappings, LWJGL 2.9.0, "minecraftArguments"; absent from intermediary
//   "b1.7.3"  old_beta,     split mappings, LWJGL 2.9.0 (second launch document, after lwjgl_util),
//                           "minecraftArguments", launchwrapper main class, asm-all 4.1 (dropped)
//                           and 5.0 (kept); intermediary "b1.7.3-client" and "b1.7.3-server"; two
//                           profile libraries per side
//   "a0.2.8"  alpha_server, split mappings, no LWJGL, "client": null download; only intermediary
//                           entry "a0.2.8-server"; release time with fraction and a +02:00 offset
// Loader versions (server order, newest first; the first is a beta):
//   Fabric "0.16.1-beta.1", "0.16.0", "0.15.11"   Quilt "0.26.1-beta.1", "0.26.0", "0.25.0"
// Every library with the maven URL is a real jar (zip with META-INF/MANIFEST.MF); fabric-loader
// jars name "net.fabricmc.loader.impl.launch.server.FabricServerLauncher" as Main-Class, the
// game's server jars "net.minecraft.server.Main". Download sizes and sha1 match the served jars.

#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::test {

// One game version of the world.
struct WorldVersion {
    std::string id;
    std::string type;
    std::string release_time; // as written in the manifest
    bool shared_mappings;
    std::string lwjgl;                 // empty: no LWJGL library in its launch documents
    std::vector<std::string> game_ids; // its intermediary ids (empty: absent from intermediary)
};

class MetadataWorld {
  public:
    static inline const std::vector<std::string> FABRIC_VERSIONS = {"0.16.1-beta.1", "0.16.0", "0.15.11"};
    static inline const std::vector<std::string> QUILT_VERSIONS = {"0.26.1-beta.1", "0.26.0", "0.25.0"};

    // Over plain HTTP, or over HTTPS with the test CA (tests then point SSL_CERT_FILE at it).
    enum class Transport { Http, Https };
    explicit MetadataWorld(Transport transport = Transport::Http);
    // Over HTTPS with the given certificate (chain) and key.
    MetadataWorld(const std::filesystem::path& cert, const std::filesystem::path& key);
    MetadataWorld(const MetadataWorld&) = delete;
    MetadataWorld& operator=(const MetadataWorld&) = delete;

    // The server itself: override paths with serve()/handle(), read requests().
    FixtureServer& server() { return *server_; }
    std::string url() const { return server_->url(); }
    std::string manifest_url() const { return url() + "/mirror"; }
    std::string meta_url() const { return url() + "/meta"; }
    std::string maven_url() const { return url() + "/maven/"; }

    // Points BRENMAR_MANIFEST_URL, BRENMAR_META_URL and BRENMAR_MAVEN_URL at this world.
    [[nodiscard]] ScopedEnv use() const;
    // The same three variables as name/value pairs, for the environment of a child process.
    std::vector<std::pair<std::string, std::string>> env() const;

    // The versions in manifest order, and one of them by id (throws if unknown).
    const std::vector<WorldVersion>& versions() const { return versions_; }
    const WorldVersion& info(const std::string& id) const;
    // The record the manifest decodes to for that version.
    net::manifest::MinecraftVersion version(const std::string& id) const;
    // A loader version record as its list holds it (throws if unknown).
    net::meta::LoaderVersion loader(net::meta::LoaderType type, const std::string& version) const;

    // Served documents, as text.
    std::string manifest_json() const;
    std::string details_json(const std::string& id) const;
    std::string intermediary_json() const;
    std::string loader_list_json(net::meta::LoaderType type) const;

    // The expected game launch document of a version: compact text with id + "-vanilla".
    std::string game_launch_json(const std::string& id) const;
    // The expected loader launch document for a family, intermediary game id, loader version and side.
    nlohmann::ordered_json loader_launch_json(net::meta::LoaderType type, const std::string& game_id,
                                              const std::string& loader_version, bool server) const;
    // The loader document id ("fabric-loader-0.16.0-1.20.1").
    std::string loader_launch_id(net::meta::LoaderType type, const std::string& game_id,
                                 const std::string& loader_version) const;
    // The intermediary record's maven coordinates for a game id ("net.brenmarmc:solvane-intermediary:1.20.1").
    std::string intermediary_maven(const std::string& game_id) const;
    std::vector<net::meta::ProfileJsonLibrary> profile_libraries(const std::string& game_id) const;

    // The bytes served for a maven library name ("a.b:c:1" at maven_url() + "a/b/c/1/c-1.jar").
    std::string library_jar(const std::string& name) const;
    // The game's jar of one side (empty when the version has none).
    std::string game_jar(const std::string& id, bool server) const;
    // "a/b/c/1/c-1.jar" for "a.b:c:1".
    static std::string maven_path(const std::string& name);
    // The SHA-1 of bytes, lower-case hex, as the details list it.
    static std::string sha1_hex(const std::string& bytes);

    // Serves another server jar for a version: its URL answers with bytes, and the details and
    // launch documents list their sha1 and size from now on.
    void set_server_jar(const std::string& id, std::string bytes);
    // Lists a server jar of that sha1 and size for a version without serving it: the test answers
    // the jar's URL itself (a large body from a content provider, say).
    void list_server_jar(const std::string& id, const std::string& sha1, std::uint64_t size);

  private:
    struct Docs {
        std::string base;                // the mirror's launch document
        std::vector<std::string> launch; // the details' launch documents
        std::string expected;            // the composed game launch document
        std::string client_jar, server_jar;
        bool client_null = false; // "client": null in the details' downloads
        // The server download as listed, when a test listed one of its own.
        std::optional<std::pair<std::string, std::uint64_t>> server_listed;
    };

    void build();
    // Serves the version's jar of one side at its URL, ranges honoured.
    void serve_game_jar(const std::string& id, bool server);
    // Fills the version's documents from their templates and serves them.
    void serve_documents(const std::string& id);
    std::string fill(std::string text, const std::string& id) const;
    std::string download_json(const std::string& id, bool server) const;
    std::string game_id_version(const std::string& game_id) const;
    void add_library(const std::string& name, const std::string& main_class = {});
    std::string loader_template(net::meta::LoaderType type, const std::string& game_id,
                                const std::string& loader_version, bool server, bool expected) const;

    std::unique_ptr<FixtureServer> server_;
    std::vector<WorldVersion> versions_;
    std::map<std::string, Docs> docs_;
    std::map<std::string, std::string> jars_; // maven name -> bytes
    std::string manifest_text_, intermediary_text_;
};

// A jar (zip) in memory with META-INF/MANIFEST.MF holding the given attributes lines and extra
// entries; used for the world's libraries and available to tests that need their own jars.
std::string make_jar(const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& entries = {});

} // namespace brenmar::test
