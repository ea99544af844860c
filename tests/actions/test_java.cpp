#include "actions/java.hpp"

#include "errors.hpp"
#include "log.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/java_home.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "util/env.hpp"
#include "util/spawn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

namespace brenmar::actions::java {
namespace {

namespace fs = std::filesystem;
using test::make_java_home;
using test::probes_of;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(JavaVersionTexts, MajorOfReleaseFilesAndProperties) {
    struct Case {
        const char* version;
        int major;
    } cases[] = {{"17.0.9", 17},   {"1.8.0_392", 8}, {"21", 21}, {"21-ea", 21}, {"1.7.0_80", 7},
                 {" 11.0.2 ", 11}, {"", 0},          {"abc", 0}, {"1.", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(major_of(c.version), c.major) << c.version;

    // What a JVM prints for -XshowSettings:properties: the version of the runtime, else of the
    // specification.
    auto props = parse_properties("Property settings:\n    java.specification.version = 1.8\n    java.vendor = "
                                  "Acme Corp\n    java.version = 1.8.0_392\n\nopenjdk version \"1.8.0_392\"\n");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->version, "1.8.0_392");
    EXPECT_EQ(props->vendor, "Acme Corp");
    EXPECT_EQ(parse_properties("    java.specification.version = 22\n")->version, "22");
    EXPECT_FALSE(parse_properties("Error: could not create the Java Virtual Machine.\n"));

    TempDir tmp;
    write_file(tmp.path() / "a/release", "IMPLEMENTOR=\"Eclipse\"\nJAVA_VERSION=\"21.0.1\"\n");
    write_file(tmp.path() / "b/release", "IMPLEMENTOR=\"Eclipse\"\n");
    write_file(tmp.path() / "c/release", "JAVA_VERSION=1.8.0_392\n");
    EXPECT_EQ(read_release(tmp.path() / "a")->version, "21.0.1");
    EXPECT_EQ(read_release(tmp.path() / "a")->vendor, "Eclipse");
    EXPECT_FALSE(read_release(tmp.path() / "b")) << "a release file without a version";
    EXPECT_EQ(read_release(tmp.path() / "c")->version, "1.8.0_392");
    // A JRE inside a JDK reads the JDK's.
    EXPECT_EQ(read_release(tmp.path() / "c/jre")->version, "1.8.0_392");
    EXPECT_FALSE(read_release(tmp.path() / "missing"));
    // A FIFO at the name is no release file, and is never opened.
    fs::create_directories(tmp.path() / "d");
    ASSERT_EQ(::mkfifo((tmp.path() / "d/release").c_str(), 0600), 0);
    EXPECT_FALSE(test::within("a FIFO's release", [&] { return read_release(tmp.path() / "d").has_value(); }));
}

TEST(JavaNeed, TheLaunchDocumentsJavaVersion) {
    struct Case {
        const char* document;
        int needed;
    } cases[] = {
        {R"({"id":"b1.7.3"})", 8},
        {R"({"javaVersion":{"component":"jre-legacy","majorVersion":8}})", 8},
        {R"({"javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})", 17},
        {R"({"javaVersion":{"majorVersion":21}})", 21},
        // Malformed: counted as absent.
        {R"({"javaVersion":{"majorVersion":"17"}})", 8},
        {R"({"javaVersion":{"majorVersion":-1}})", 8},
        {R"({"javaVersion":17})", 8},
        {R"([])", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needed_major(nlohmann::ordered_json::parse(c.document)), c.needed) << c.document;
}

// Stand-in homes in a folder of installations, found without an environment of their own.
class JavaHomes : public ::testing::Test {
  protected:
    Search search() const {
        Search s;
        s.path = (tmp.path() / "no-bin").string();
        s.folders = {jvm};
        s.probe_limit = std::chrono::milliseconds(5000);
        return s;
    }
    fs::path home(const std::string& name, int major) {
        make_java_home(jvm / name, {.release = fmt::format("{}.0.1", major), .answers = fmt::format("{}.0.1", major)});
        return fs::canonical(jvm / name);
    }
    TempDir tmp;
    fs::path jvm = tmp.path() / "jvm";
};

TEST_F(JavaHomes, NeedsAgainstSetsOfHomes) {
    struct Case {
        std::vector<int> homes;
        int needed;
        int chosen; // 0: none suits
    } cases[] = {
        {{8, 17, 21}, 8, 8},   {{8, 17, 21}, 17, 17}, {{8, 17, 21}, 21, 21}, // the major needed
        {{11, 21}, 8, 11},     {{11, 21}, 17, 21},                           // else the lowest above
        {{21, 17, 11}, 8, 11}, {{8}, 17, 0},          {{}, 8, 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(jvm);
        fs::create_directories(jvm);
        for (int major : c.homes)
            home(fmt::format("jdk-{:02}", major), major);
        Choice choice = choose(search(), c.needed);
        SCOPED_TRACE(fmt::format("{} homes, need {}", c.homes.size(), c.needed));
        EXPECT_EQ(choice.suits, c.chosen != 0);
        if (c.chosen != 0) {
            ASSERT_TRUE(choice.java);
            EXPECT_EQ(choice.java->major, c.chosen);
            EXPECT_EQ(choice.java->home, fs::canonical(jvm / fmt::format("jdk-{:02}", c.chosen)));
            EXPECT_EQ(choice.java->program, choice.java->home / "bin/java");
        } else if (!c.homes.empty()) {
            // What --ignore-java-version would start: the newest there is.
            ASSERT_TRUE(choice.java);
            EXPECT_EQ(choice.java->major, *std::max_element(c.homes.begin(), c.homes.end()));
        } else {
            EXPECT_FALSE(choice.java);
        }
        // A release file says enough: no JVM was started.
        for (int major : c.homes)
            EXPECT_EQ(probes_of(jvm / fmt::format("jdk-{:02}", major)), 0);
    }
}

// JAVA_HOME and the search path's java are the admin's: the first that can run the game wins over
// the folders, and the search path's java is resolved through its links to its home.
TEST_F(JavaHomes, JavaHomeAgainstTheSearchPath) {
    const fs::path jdk11 = home("jdk-11", 11), jdk17 = home("jdk-17", 17), jdk21 = home("jdk-21", 21);
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(tmp.path() / "alternatives-java", bin / "java");
    fs::create_symlink(jdk17 / "bin/java", tmp.path() / "alternatives-java");
    Search s = search();
    s.java_home = jdk11.string();
    s.path = "/nonexistent:" + bin.string();

    struct Case {
        int needed;
        Source source;
        fs::path home;
    } cases[] = {{8, Source::JavaHome, jdk11}, {17, Source::Path, jdk17}, {21, Source::Folder, jdk21}};
    for (const auto& c : cases) {
        Choice choice = choose(s, c.needed);
        ASSERT_TRUE(choice.java && choice.suits) << c.needed;
        EXPECT_EQ(choice.java->source, c.source) << c.needed;
        EXPECT_EQ(choice.java->home, c.home) << c.needed;
    }
    Choice by_path = choose(s, 17);
    EXPECT_EQ(by_path.java->program, bin / "java") << "started as found on the search path";
    EXPECT_EQ(by_path.java->shown, (bin / "java").string());
    EXPECT_EQ(choice_line(by_path, "1.20.1"), "Java 17 (" + jdk17.string() + ") for Minecraft 1.20.1");
    // The folders are looked at only when no own choice suits.
    EXPECT_TRUE(by_path.installed.empty());
}

// A home without a release file is asked by starting its JVM, once; one that does not answer in
// time, or answers without a version, is listed with an unknown major and never chosen.
TEST_F(JavaHomes, AHomeWithoutAReleaseFileIsAskedWithATimeLimit) {
    make_java_home(jvm / "asked", {.release = std::nullopt, .answers = "21.0.2", .vendor = "Probe Vendor"});
    make_java_home(jvm / "silent", {.release = std::nullopt, .hangs = true});
    make_java_home(jvm / "mute", {.release = std::nullopt, .answers = ""});
    Search s = search();
    s.probe_limit = std::chrono::milliseconds(300);
    test::LogCapture log{brenmar::log::SERVER};
    auto all = find_all(s);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].major, 21);
    EXPECT_EQ(all[0].vendor, "Probe Vendor");
    EXPECT_TRUE(all[0].probed);
    EXPECT_EQ(all[1].major, 0) << "mute";
    EXPECT_EQ(all[2].major, 0) << "silent";
    EXPECT_EQ(probes_of(jvm / "asked"), 1);
    EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("did not answer within 0.3 s")));
    EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("its answer names no version")));

    Choice choice = choose(s, 17);
    EXPECT_TRUE(choice.suits);
    EXPECT_EQ(choice.java->home, fs::canonical(jvm / "asked"));
    EXPECT_FALSE(choose(s, 25).suits);
}

// The real JVM's answer to the probe, through a home that hides its release file: the version
// its own release file names.
TEST_F(JavaHomes, TheRealJvmAnswersTheProbe) {
    auto real = util::find_on_path("java", util::env_exact("PATH").value_or("/usr/bin:/bin"));
    ASSERT_TRUE(real) << "no java on PATH";
    auto expected = read_release(fs::canonical(*real).parent_path().parent_path());
    ASSERT_TRUE(expected) << "the JDK on PATH has no release file";
    const fs::path wrapper = jvm / "wrapped";
    fs::create_directories(wrapper / "bin");
    write_file(wrapper / "bin/java", "#!/bin/sh\nexec '" + fs::canonical(*real).string() + "' \"$@\"\n");
    fs::permissions(wrapper / "bin/java", fs::perms::owner_all);
    auto all = find_all(search());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].probed);
    EXPECT_EQ(all[0].version, expected->version);
    EXPECT_EQ(all[0].vendor, expected->vendor);
    EXPECT_EQ(all[0].major, major_of(expected->version));
}

// The same installation through several links (Debian's default-java and versioned names, the
// search path, JAVA_HOME) is listed once, under the first place that found it; a JRE inside a JDK
// is the JDK.
TEST_F(JavaHomes, DuplicatesAreDroppedByRealPath) {
    const fs::path jdk17 = home("java-17-openjdk-amd64", 17);
    fs::create_directory_symlink(jdk17, jvm / "default-java");
    fs::create_directory_symlink(jdk17, jvm / "java-1.17.0-openjdk-amd64");
    const fs::path jdk8 = jvm / "java-8-openjdk-amd64";
    make_java_home(jdk8, {.release = "1.8.0_392"});
    make_java_home(jdk8 / "jre", {});
    fs::remove(jdk8 / "jre/release");
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(jdk8 / "jre/bin/java", bin / "java");
    Search s = search();
    s.java_home = (jvm / "default-java").string();
    s.path = bin.string();

    auto all = find_all(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, Source::JavaHome);
    EXPECT_EQ(all[0].home, jdk17);
    EXPECT_EQ(all[0].shown, "JAVA_HOME=" + (jvm / "default-java").string());
    EXPECT_EQ(all[1].source, Source::Path);
    EXPECT_EQ(all[1].home, fs::canonical(jdk8));
    EXPECT_EQ(all[1].major, 8) << "the JDK's release file";
    EXPECT_EQ(probes_of(jdk8 / "jre"), 0);
}

// A home whose name holds control bytes is named with them written out, in messages and lines.
TEST_F(JavaHomes, ControlBytesInAHomesNameAreWrittenOut) {
    home("jdk\x1b[31m-8", 8);
    Choice choice = choose(search(), 17);
    ASSERT_EQ(choice.installed.size(), 1u);
    EXPECT_EQ(choice.installed[0].shown, fs::canonical(jvm).string() + "/jdk\\x1b[31m-8");
    const std::string message = refusal(choice, "1.20.1", System{});
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    EXPECT_THAT(message, testing::HasSubstr("jdk\\x1b[31m-8 is Java 8"));
}

// sdkman's and asdf's folders under HOME and the official launcher's runtimes, after the folders.
TEST_F(JavaHomes, SdkmanAsdfAndTheLaunchersRuntimes) {
    const fs::path user = tmp.path() / "home";
    const fs::path sdk = user / ".sdkman/candidates/java";
    make_java_home(sdk / "17.0.9-tem", {.release = "17.0.9"});
    fs::create_directory_symlink(sdk / "17.0.9-tem", sdk / "current");
    make_java_home(sdk / "21.0.1-tem", {.release = "21.0.1"});
    make_java_home(user / ".asdf/installs/java/temurin-11.0.21", {.release = "11.0.21"});
    make_java_home(user / ".minecraft/runtime/java-runtime-delta/linux/java-runtime-delta", {.release = "21.0.3"});
    make_java_home(user / ".minecraft/runtime/jre-legacy/linux/jre-legacy", {.release = "1.8.0_51"});
    home("jdk-25", 25);

    test::ScopedEnv env("HOME", user.c_str());
    env.set("SDKMAN_DIR", nullptr);
    env.set("ASDF_DATA_DIR", nullptr);
    env.set("JAVA_HOME", nullptr);
    env.set("PATH", (tmp.path() / "no-bin").c_str());
    env.set("BRENMAR_JAVA_DIRS", jvm.c_str());
    auto all = find_all(search_from_environment(std::nullopt));
    std::vector<std::pair<Source, int>> found;
    for (const auto& java : all)
        found.emplace_back(java.source, java.major);
    EXPECT_THAT(found, testing::ElementsAre(std::pair(Source::Folder, 25), std::pair(Source::Sdkman, 17),
                                            std::pair(Source::Sdkman, 21), std::pair(Source::Asdf, 11),
                                            std::pair(Source::Launcher, 21), std::pair(Source::Launcher, 8)));

    // BRENMAR_JAVA_DIRS replaces the folders; unset, the usual ones are searched.
    env.set("BRENMAR_JAVA_DIRS", (jvm.string() + "::" + (tmp.path() / "none").string()).c_str());
    EXPECT_EQ(search_from_environment(std::nullopt).folders, (std::vector<fs::path>{jvm, tmp.path() / "none"}));
    env.set("BRENMAR_JAVA_DIRS", nullptr);
    EXPECT_EQ(search_from_environment(std::nullopt).folders, default_folders());
    // sdkman's and asdf's own variables move their folders.
    env.set("SDKMAN_DIR", "/elsewhere/sdkman");
    EXPECT_EQ(search_from_environment(std::nullopt).sdkman, fs::path("/elsewhere/sdkman"));
}

// --java names the one Java to run: too old, it is refused with what was found, unless
// --ignore-java-version; a --java that cannot be started fails as starting it would.
TEST_F(JavaHomes, JavaOptionTooOldIsRefused) {
    const fs::path jdk17 = home("java-17-openjdk-amd64", 17);
    const fs::path old = make_java_home(tmp.path() / "old", {.release = "1.8.0_392"});
    Search s = search();
    s.option = old.string();
    s.java_home = jdk17.string(); // not looked at once --java is given

    Choice choice = choose(s, 17);
    EXPECT_FALSE(choice.suits);
    ASSERT_TRUE(choice.java);
    EXPECT_EQ(choice.java->source, Source::Option);
    const System bookworm{true, false, "Debian GNU/Linux 12 (bookworm)", "bookworm"};
    EXPECT_EQ(refusal(choice, "1.20.1", bookworm),
              old.string() + " is Java 8; Minecraft 1.20.1 needs Java 17 or newer. Found: " + jdk17.string() +
                  " (17). Pass --java PATH, or install openjdk-17-jre-headless.");

    std::string message = test::error_of([&] { require(choice, "1.20.1", false); });
    EXPECT_THAT(message, testing::StartsWith(old.string() + " is Java 8; Minecraft 1.20.1 needs Java 17 or newer."));
    test::LogCapture log{brenmar::log::SERVER};
    EXPECT_EQ(require(choice, "1.20.1", true).program, old);
    EXPECT_THAT(log.lines(), testing::ElementsAre("Java 8 (" + fs::canonical(tmp.path() / "old").string() +
                                                  ") for Minecraft 1.20.1, which needs Java 17 or newer; starting it "
                                                  "as --ignore-java-version asks"));

    // Given as a folder, the home's bin/java; by a bare name, found on the search path.
    s.option = jdk17.string();
    EXPECT_TRUE(choose(s, 17).suits);
    s.path = (jdk17 / "bin").string();
    s.option = "java";
    EXPECT_EQ(choose(s, 17).java->program, jdk17 / "bin/java");

    for (const std::string& bad : {(tmp.path() / "missing").string(), (jdk17 / "release").string()}) {
        s.option = bad;
        EXPECT_THAT(test::error_of([&] { choose(s, 17); }), testing::HasSubstr("starting \"" + bad + "\""));
    }
}

// The way forward names the package only on Debian-like hosts, the lowest major of the release
// that can run the game, and says so when the release has none.
TEST(JavaRefusal, NoJavaAtAllByHost) {
    const System bookworm{true, false, "Debian GNU/Linux 12 (bookworm)", "bookworm"};
    const System jammy{true, true, "Ubuntu 22.04.4 LTS", "jammy"};
    const System sid{true, false, "Debian GNU/Linux trixie/sid", ""};
    const System fedora{false, false, "Fedora Linux 40", ""};
    struct Case {
        System system;
        int needed;
        const char* forward;
    } cases[] = {
        {bookworm, 17, "Pass --java PATH, or install openjdk-17-jre-headless."},
        {bookworm, 8, "Pass --java PATH, or install openjdk-17-jre-headless."},
        {bookworm, 21,
         "Pass --java PATH to a Java 21 or newer: Debian GNU/Linux 12 (bookworm) has no package for Java 21 or "
         "newer, so install one from elsewhere (for example below /opt/java)."},
        {jammy, 8, "Pass --java PATH, or install openjdk-8-jre-headless."},
        {sid, 25, "Pass --java PATH, or install openjdk-25-jre-headless."},
        {fedora, 17, "Pass --java PATH, or install Java 17 or newer."},
    };
    for (const auto& c : cases) {
        Choice none;
        none.needed = c.needed;
        EXPECT_EQ(refusal(none, "1.20.1", c.system),
                  fmt::format("No Java was found; Minecraft 1.20.1 needs Java {} or newer. {}", c.needed, c.forward));
    }

    // Found only older ones: named with their majors.
    Choice old;
    old.needed = 21;
    auto folder_home = [](const std::string& home, int major) {
        Installation java;
        java.shown = home;
        java.home = home;
        java.program = home + "/bin/java";
        java.major = major;
        return java;
    };
    old.installed.push_back(folder_home("/usr/lib/jvm/java-17-openjdk-amd64", 17));
    old.installed.push_back(folder_home("/opt/java/odd", 0));
    EXPECT_EQ(refusal(old, "1.20.5", jammy),
              "/usr/lib/jvm/java-17-openjdk-amd64 is Java 17, /opt/java/odd is a Java of unknown version; Minecraft "
              "1.20.5 needs Java 21 or newer. Pass --java PATH, or install openjdk-21-jre-headless.");
}

TEST(JavaRefusal, OsReleaseTellsDebianLikeHosts) {
    TempDir tmp;
    struct Case {
        const char* text;
        bool debian, ubuntu;
        const char* name;
        const char* codename;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=bookworm\nID="
         "debian\n",
         true, false, "Debian GNU/Linux 12 (bookworm)", "bookworm"},
        {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_CODENAME=virginia\nUBUNTU_CODENAME="
         "jammy\n",
         true, true, "Linux Mint", "jammy"},
        {"ID=raspbian\nID_LIKE=debian\nVERSION_CODENAME=bookworm\n", true, false, "", "bookworm"},
        {"NAME='Fedora Linux'\nID=fedora\n# ID=debian\n", false, false, "Fedora Linux", ""},
        {"", false, false, "", ""},
    };
    for (const auto& c : cases) {
        write_file(tmp.path() / "os-release", c.text);
        System system = read_os_release(tmp.path() / "os-release");
        EXPECT_EQ(system.debian_like, c.debian) << c.text;
        EXPECT_EQ(system.ubuntu_like, c.ubuntu) << c.text;
        EXPECT_EQ(system.name, c.name) << c.text;
        EXPECT_EQ(system.codename, c.codename) << c.text;
    }
    EXPECT_FALSE(read_os_release(tmp.path() / "missing").debian_like);
}

} // namespace
} // namespace brenmar::actions::java
