// What an instance zip in place was made for, read from archives of every shape.

#include "actions/instance_zip.hpp"
#include "actions/zip.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenmar::actions::mmc_pack {
namespace {

using net::meta::LoaderType;

// Each row writes one file and compares the answer with the expected family. Nothing here catches
// an exception, so damaged input has to come back as nullopt rather than as a throw.
TEST(InstanceZip, TheFamilyComesFromTheArchivesPackAndAnythingElseGivesNone) {
    test::TempDir temp;
    struct Case {
        const char* what;
        // The mmc-pack.json entry; nullopt: none. The archive is not a zip at all when raw is set.
        std::optional<std::string> pack;
        const char* raw;
        std::optional<LoaderType> family;
    };
    // The Quilt row lists net.minecraft first, so the search must go past the first component. The
    // two rows of the wrong shape still contain the Quilt uid: a plain text search would wrongly
    // answer Quilt for them.
    const Case cases[] = {
        {"Quilt", R"({"components":[{"uid":"net.minecraft"},{"uid":"org.quiltmc.quilt-loader"}]})", nullptr,
         LoaderType::Quilt},
        {"Fabric", R"({"components":[{"uid":"net.fabricmc.fabric-loader"}]})", nullptr, LoaderType::Fabric},
        {"no loader", R"({"components":[{"uid":"net.minecraft"}]})", nullptr, std::nullopt},
        {"odd members", R"({"components":[3,{"uid":7},{"name":"x"}]})", nullptr, std::nullopt},
        {"components not a list", R"({"components":{"uid":"org.quiltmc.quilt-loader"}})", nullptr, std::nullopt},
        {"not an object", R"(["org.quiltmc.quilt-loader"])", nullptr, std::nullopt},
        {"not JSON", "{", nullptr, std::nullopt},
        {"no pack", std::nullopt, nullptr, std::nullopt},
        {"not a zip", std::nullopt, "an old file in the way", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto archive = temp.path() / ("case-" + std::to_string(n++) + ".zip");
        if (c.raw) {
            test::write_file(archive, c.raw);
        } else {
            // instance.cfg goes into every zip, so the "no pack" row is a valid archive that lacks
            // just mmc-pack.json. A zip's directory is written at its end, hence finish() before
            // the read.
            ZipWriter zip(archive);
            zip.add_file("instance.cfg", "InstanceType=OneSix\n");
            if (c.pack) zip.add_file("mmc-pack.json", *c.pack);
            zip.finish();
        }
        EXPECT_EQ(instance_zip_family(archive), c.family) << c.what;
    }
    // A missing file and a folder are no errors either.
    EXPECT_EQ(instance_zip_family(temp.path() / "absent.zip"), std::nullopt);
    EXPECT_EQ(instance_zip_family(temp.path()), std::nullopt) << "a folder";
}

} // namespace
} // namespace brenmar::actions::mmc_pack
