/*
 * Checks how a Maven name becomes a library path, how manifest values are refused and lines
 * wrapped at 72 bytes, and how one attribute is read back from a jar. The first tests work on
 * strings alone, while the later ones share a fixture that writes jars into a temporary folder and
 * passes their paths to the reader. Refused input has to surface as InstallerError. Where a loop
 * tests refusals in a try block, a call that returns reaches ADD_FAILURE, which records the row
 * and lets the remaining rows run.
 */
#include "actions/jar_manifest.hpp"

#include "actions/zip_fixture.hpp"
#include "errors.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmar::actions::server {
namespace {

using test::TempDir;

// Dots turn into slashes in the group alone; the version keeps its own. The artifact and version
// each appear twice, as folders and in the file name: a.b.c:x:1.0-beta gives a/b/c, x, 1.0-beta,
// then x-1.0-beta.jar.
TEST(SplitArtifact, MavenNamesBecomeRepositoryPaths) {
    struct Case {
        std::string name, path;
    } cases[] = {
        {"net.example:some-lib:1.2", "net/example/some-lib/1.2/some-lib-1.2.jar"},
        {"a.b.c:x:1.0-beta", "a/b/c/x/1.0-beta/x-1.0-beta.jar"},
        // Only the first two colons separate parts; the rest belongs to the version.
        {"a:b:1.0:natives", "a/b/1.0:natives/b-1.0:natives.jar"},
        {"a.b:c:1", "a/b/c/1/c-1.jar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_artifact(c.name), c.path) << c.name;
}

TEST(SplitArtifact, RefusesNamesThatLeaveTheLibrariesFolder) {
    // The row with a NUL passes its length, 7, because a plain literal would end at the NUL. It
    // would then be "a:b", which is refused for having too few parts, and the NUL would go
    // untested.
    const std::string names[] = {
        "",
        "a",
        "a:b",
        ":b:1",
        "a::1",
        "a:b:", // too few or empty parts
        ".:b:1",
        "..:b:1",
        "a:.:1",
        "a:..:1",
        "a:b:.",
        "a:b:..", // dot parts
        ".a:b:1", // a leading group dot becomes an absolute path
        "/etc:b:1",
        "a:/etc:1",
        "a:b:/1", // absolute parts
        "a:../../x:1",
        "a:b:1/../../..",
        "a:b/..:1", // ".." components
        "a:b\\..\\..:1",
        "a\\b:c:1",                 // backslashes
        std::string("a:b\0c:1", 7), // NUL
    };
    for (const auto& name : names) {
        try {
            std::string path = split_artifact(name);
            ADD_FAILURE() << "accepted \"" << name << "\" as " << path;
        } catch (const InstallerError& e) {
            // The wording is left open here; a refusal just has to say something.
            EXPECT_FALSE(e.message.empty());
        }
    }
}

// A value that would add a line to the manifest is refused in a message that stays one line.
TEST(ManifestText, RefusesALineBreakInOneLineOfItsOwn) {
    struct Case {
        std::string main_class, game_id, message;
    };
    // Messages show the bytes escaped: a line feed as \x0a, a carriage return as \x0d, a NUL as
    // \0. The last id is three bytes, '1', NUL and '2'; its literal is split because "\02" in one
    // piece would be a single octal escape.
    const Case cases[] = {
        {"net.fabricmc.Main", "x\nInstanceType=y",
         "Refusing the game version id \"x\\x0aInstanceType=y\": it holds a line break or NUL"},
        {"a\rb", "1.20.1", "Refusing the main class \"a\\x0db\": it holds a line break or NUL"},
        {"Main",
         std::string("1\0"
                     "2",
                     3),
         "Refusing the game version id \"1\\02\": it holds a line break or NUL"},
    };
    for (const Case& c : cases) {
        try {
            manifest_text(c.main_class, {}, "/srv", c.game_id);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

// A continuation's leading space counts towards its 72 bytes, leaving 71 for text. A line filled
// to exactly 72 is closed at once, even with nothing left to write: 72 a's are followed by a break
// and a lone space, while 71 stay unchanged.
TEST(WrapManifestLine, BreaksAtSeventyTwoBytes) {
    const std::string a72(72, 'a');
    // In the rows with longer characters, 71 a's plus a two-byte character would make 73 bytes, so
    // the character moves down whole. After 70 a's it fits, fills the line to 72 and so brings on
    // the break.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {std::string(71, 'a'), std::string(71, 'a')},
        {a72, a72 + "\r\n "},
        {a72 + "b", a72 + "\r\n b"},
        {a72 + std::string(71, 'b'), a72 + "\r\n " + std::string(71, 'b') + "\r\n "},
        {a72 + std::string(72, 'b'), a72 + "\r\n " + std::string(71, 'b') + "\r\n b"},
        // A character of several bytes is never split between physical lines.
        {std::string(71, 'a') + "\xc3\xa9", std::string(71, 'a') + "\r\n \xc3\xa9"},
        {std::string(70, 'a') + "\xc3\xa9", std::string(70, 'a') + "\xc3\xa9\r\n "},
        {std::string(70, 'a') + "\xe2\x82\xac", std::string(70, 'a') + "\r\n \xe2\x82\xac"},
        {std::string(69, 'a') + "\xe2\x82\xac", std::string(69, 'a') + "\xe2\x82\xac\r\n "},
        {std::string(69, 'a') + "\xf0\x9f\x98\x80", std::string(69, 'a') + "\r\n \xf0\x9f\x98\x80"},
        {std::string(68, 'a') + "\xf0\x9f\x98\x80x", std::string(68, 'a') + "\xf0\x9f\x98\x80\r\n x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_manifest_line(c.in), c.out) << c.in.size() << " bytes";
}

// Every physical line fits and starts on a character boundary, and unwrapping restores the text.
TEST(WrapManifestLine, LongMixedTextStaysWholeCharacters) {
    // One character of each UTF-8 length, from one byte to four.
    const std::string pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (std::size_t shift = 0; shift < 4; ++shift) {
        std::string text = "Class-Path: ";
        // The i / 3 term breaks up what would otherwise be a cycle of four characters, or 10
        // bytes, and shift changes the starting piece. Line limits thus fall at varied places
        // within characters.
        for (std::size_t i = 0; i < 400; ++i)
            text += pieces[(i * 7 + shift + i / 3) % 4];
        std::string wrapped = wrap_manifest_line(text);

        std::string joined;
        std::size_t start = 0;
        bool first = true;
        // The bound includes the end itself so that a text ending in a bare line break gets one
        // more pass. Its empty last line then fails the check for a leading space.
        while (start <= wrapped.size()) {
            std::size_t end = wrapped.find("\r\n", start);
            std::string line = wrapped.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Measured before the leading space is removed, since that space counts towards the
            // limit.
            ASSERT_LE(line.size(), 72u);
            if (!first) {
                ASSERT_EQ(line.substr(0, 1), " ");
                line.erase(0, 1);
            }
            // The last line may hold nothing but its space, when the text ended just as a line
            // filled up.
            if (!line.empty()) {
                // UTF-8 bytes of the form 10xxxxxx continue a character and cannot start one.
                ASSERT_NE(static_cast<unsigned char>(line[0]) & 0xc0, 0x80) << "line starts mid-character";
            }
            joined += line;
            first = false;
            if (end == std::string::npos) break;
            start = end + 2;
        }
        EXPECT_EQ(joined, text);
    }
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and counts from
// zero.
class JarManifest : public ::testing::Test {
  protected:
    // The counter gives each jar its own name, m0.jar, m1.jar and so on, so one test can write
    // several without replacing an earlier one.
    std::filesystem::path jar_with_manifest(const std::string& manifest) {
        auto path = dir.path() / ("m" + std::to_string(count++) + ".jar");
        test::write_zip(path, {{"META-INF/MANIFEST.MF", manifest}, {"META-INF/", ""}, {"a/B.class", "x"}});
        return path;
    }
    TempDir dir;
    int count = 0;
};

TEST_F(JarManifest, LineEndsAndContinuations) {
    // The 140 characters are cut into 60, 71 and 9. With "Class-Path: " (12 bytes) or the
    // continuation's space in front, the first two lines are exactly 72 bytes long.
    const std::string long_value = std::string(60, 'x') + std::string(80, 'y');
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        std::string text = "Manifest-Version: 1.0" + eol + "Main-Class: com.example.Main" + eol +
                           "Class-Path: " + long_value.substr(0, 60) + eol + " " + long_value.substr(60, 71) + eol +
                           " " + long_value.substr(131) + eol + "Minecraft-Version: 1.20.1" + eol + eol;
        auto jar = jar_with_manifest(text);
        SCOPED_TRACE(testing::PrintToString(eol));
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Main-Class"), "com.example.Main");
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Class-Path"), long_value);
        // Standing right after the folded value, this attribute shows that joining stops at a line
        // without a leading space.
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Minecraft-Version"), "1.20.1");
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Manifest-Version"), "1.0");
    }
}

TEST_F(JarManifest, MatchingIsExactAndFirstWins) {
    auto jar = jar_with_manifest("Manifest-Version: 1.0\r\nMain-Class:  spaced \r\nMain-Class: second\r\n"
                                 "X-Main-Class: other\r\nEmpty: \r\n\r\nName: a/B.class\r\nSection-Only: no\r\n");
    // Just one space after the colon belongs to the separator; the second one and the trailing one
    // are part of the value.
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Main-Class"), " spaced ");
    // A present but empty attribute is an empty string, unlike an absent one, which throws.
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Empty"), "");
    // The misses are a difference in case, a mere prefix of a name, an attribute after the blank
    // line that ends the main section, and one that is absent.
    struct Miss {
        std::string name;
    } misses[] = {{"main-class"}, {"Main"}, {"Section-Only"}, {"Class-Path"}};
    for (const auto& m : misses) {
        try {
            read_jar_manifest_attribute(jar, m.name);
            ADD_FAILURE() << m.name << " was found";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, "Couldn't find '" + m.name + ": ' attribute in jar manifest!");
        }
    }
}

// At most 1 MiB of the manifest is read, up to the end of its main section: a jar can carry any
// amount of per-entry sections after it, but a main section past 1 MiB is refused.
TEST_F(JarManifest, MainSectionIsReadUpToOneMiB) {
    constexpr std::size_t MIB = 1024 * 1024;
    const std::string head = "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n";
    const std::string filler = "X-Filler: " + std::string(60, 'a') + "\r\n";
    // Builds a section of exactly the given size, without a closing blank line. The 10 reserved
    // bytes are "X-Last: " plus the line end, and the b's fill the rest. The size must be at least
    // 63, the 53 bytes of head plus those 10, or the unsigned subtraction would wrap around.
    auto main_section_of = [&](std::size_t size) {
        std::string text = head;
        while (text.size() + filler.size() + 10 <= size)
            text += filler;
        text += "X-Last: " + std::string(size - text.size() - 10, 'b') + "\r\n";
        return text;
    };
    // The blank line ends the main section after 55 bytes, so the 2 MiB that follow do not count
    // against the limit.
    std::string sections = head + "\r\n";
    for (int i = 0; sections.size() < 2 * MIB; ++i)
        sections += "Name: a/B" + std::to_string(i) + ".class\r\nSHA-256-Digest: " + std::string(44, 'd') + "\r\n\r\n";
    struct Case {
        std::string name, manifest;
        bool refused;
    } cases[] = {
        {"2 MiB of sections after a short main section", sections, false},
        {"a main section of exactly 1 MiB", main_section_of(MIB), false},
        {"a main section one byte past 1 MiB", main_section_of(MIB + 1), true},
        {"a main section of 1.5 MiB", main_section_of(MIB + MIB / 2) + "\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jar = jar_with_manifest(c.manifest);
        if (!c.refused) {
            EXPECT_EQ(read_jar_manifest_attribute(jar, "Main-Class"), "com.example.Main");
            continue;
        }
        // Main-Class lies within the first 53 bytes, yet the read must fail: the limit concerns
        // the whole section, not where the attribute stands.
        try {
            read_jar_manifest_attribute(jar, "Main-Class");
            ADD_FAILURE() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, "Zip error: META-INF/MANIFEST.MF in \"" + jar.string() + "\" is larger than 1 MiB");
        }
    }
}

TEST_F(JarManifest, UnreadableJarsAreErrors) {
    auto no_manifest = dir.path() / "plain.jar";
    test::write_zip(no_manifest, {{"a/B.class", "x"}});
    auto not_zip = dir.path() / "text.jar";
    test::write_file(not_zip, "this is not a zip archive at all");
    // The bytes 0xff and 0xfe never occur in UTF-8. The attribute itself is present, so the error
    // has to come from its value.
    auto bad_utf8 = jar_with_manifest("Main-Class: \xff\xfe\r\n");
    const std::filesystem::path jars[] = {no_manifest, not_zip, dir.path() / "missing.jar", bad_utf8};
    for (const auto& jar : jars) {
        EXPECT_THROW(read_jar_manifest_attribute(jar, "Main-Class"), InstallerError) << jar;
    }
}

} // namespace
} // namespace brenmar::actions::server
