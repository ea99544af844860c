// The Debian package as a user gets it (built by the test run's package-build step): its files and
// control fields, the program and its window run from the unpacked tree, the desktop entry and
// icons, the manual page and the shell completion, the last two held against the program's --help.

#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "ui/gui/x_session.hpp"
#include "version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace brenmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// Drives dpkg, man, bash, readelf, lintian and the packaged program as child processes and
// compares what they print with fixed expectations or with each other. The fixture unpacks the
// archive into a fresh temporary root before each test, and its helpers start the program, the
// manual page and the completion from that tree. Free functions reduce the printed text to sets of
// names, so order and layout do not matter when the page and the completion are held against
// --help. The SUBCOMMANDS table drives both of those comparisons, so a subcommand is covered by
// them only once it has a row there.
const fs::path PACKAGE = BRENMAR_PACKAGE_FILE;

// The first word is the program and the rest are its arguments, so argv must not be empty: front()
// and begin() + 1 are undefined on an empty vector.
ProcessResult run(std::vector<std::string> argv, EnvOverrides env = {}, fs::path cwd = {}) {
    ProcessOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    options.env = std::move(env);
    options.cwd = std::move(cwd);
    options.timeout = std::chrono::seconds(120);
    return run_process(options);
}

// "Depends: a (>= 1), b | c" as package names: a, b, c.
std::set<std::string> package_names(const std::string& field) {
    std::set<std::string> out;
    // A name counts only at the start or after a comma or bar, which keeps version numbers in
    // brackets out: "libcurl4 (>= 7.85.0), ca-certificates" gives libcurl4 and ca-certificates. An
    // empty field gives an empty set.
    std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]*))");
    for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it)
        out.insert((*it)[1]);
    return out;
}

// Only the newlines at the end are stripped; those inside stay, because the Description check
// counts lines. A field the package lacks comes back as an empty string, which is how the absence
// of Homepage is tested.
std::string control_field(const std::string& name) {
    auto result = run({"/usr/bin/dpkg-deb", "--field", PACKAGE.string(), name});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string value = result.out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& file) {
    std::string bytes = read_file(file);
    // The 8 byte signature holds "PNG" at offset 1, and the first chunk's length and type take 8
    // bytes more, so width starts at 16 and height at 20, ending at byte 24. Anything shorter or
    // different gives 0 by 0, which equals no expected icon size.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        // char may be signed, and a byte of 0x80 or more would then extend its sign over the
        // higher bits, hence the casts. The bytes 00 00 02 00 give 2 << 8, which is 512.
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// The option names of a --help text: "  -d,--dir DIR=..." gives -d and --dir.
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> out;
    // Only the block from "Options:" to the next blank line is read, so lines elsewhere in the
    // help that begin with a dash are not taken for options.
    bool in_options = false;
    for (const auto& line : lines(help)) {
        if (line == "Options:")
            in_options = true;
        else if (line.empty())
            in_options = false;
        else if (in_options && line.starts_with("  -")) {
            // In "  -d,--dir DIR=..." the first space after the indent is at 10, so 8 characters
            // from 2 are kept: "-d,--dir". With no such space the length is still huge after the
            // subtraction, and substr takes the rest of the line.
            std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
            for (std::string name; std::getline(names, name, ',');)
                out.insert(name);
        }
    }
    return out;
}

// The names of subcommands that can stand in the place of one, from the help's closing note.
std::set<std::string> help_subcommand_flags(const std::string& help) {
    std::set<std::string> out;
    for (const auto& line : lines(help)) {
        if (!line.starts_with("Subcommands may also be named")) continue;
        // The match must end in a letter, so a comma, full stop or hyphen after a flag is left
        // out. Only flags on the same line as the opening words of the note are found.
        std::regex flag("--[a-z][a-z-]*[a-z]");
        for (std::sregex_iterator it(line.begin(), line.end(), flag), end; it != end; ++it)
            out.insert(it->str());
    }
    return out;
}

// Ties the words typed after the program's name to the place in the manual page where the same
// options must appear. An empty path stands for the program itself.
struct Subcommand {
    std::vector<std::string> path;
    // Where the manual page lists its options: a section and, within it, a subsection or "".
    const char* section;
    const char* subsection;
};

const Subcommand SUBCOMMANDS[] = {
    {{}, "OPTIONS", ""},
    {{"client"}, "CLIENT", ""},
    {{"mmc"}, "MMC", ""},
    {{"server"}, "SERVER", ""},
    {{"server", "run"}, "SERVER", "server run"},
    {{"java"}, "JAVA", ""},
    {{"game-versions"}, "GAME-VERSIONS", ""},
    {{"loader-versions"}, "LOADER-VERSIONS", ""},
};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

enum class Shell { Bash, Zsh, Fish };

const char* name_of(Shell shell) {
    switch (shell) {
    case Shell::Bash:
        return "bash";
    case Shell::Zsh:
        return "zsh";
    case Shell::Fish:
        return "fish";
    }
    return "";
}

// Completes a line in an interactive zsh on a pseudo-terminal (zpty), as a user's Tab would, and
// prints each candidate the completion adds. $1: the folder of the completion file; $2: the line.
// The line is typed once the prompt is up (zle drops what comes before it); zle reads the rest in
// order, so the command after the Tab runs once the completion is done. Every read ends at its
// marker or when the shell goes; the test's own time limit bounds the whole.
constexpr const char* ZSH_CAPTURE = R"(zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "PROMPT='<''prompt>' RPROMPT='' PS2=''"
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a __hits
  builtin compadd -A __hits "$@"
  local h; for h in $__hits; do print -r -- "<hit>$h"; done
  builtin compadd "$@"
}'
zpty -w z "print -r -- '<''ready>'"
zpty -r z out '*<ready>*' || exit 4
zpty -r z out '*<prompt>*' || exit 4
zpty -w -n z "$2"$'\t'
zpty -w -n z $'\C-u'"print -r -- '<''done>'"$'\n'
zpty -r z out '*<done>*' || exit 5
for line in ${(f)out}; do
  [[ $line == *'<hit>'* ]] && print -r -- "${${line#*<hit>}%%$'\r'*}"
done
zpty -d z
)";

class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // take the unpacked tree for granted.
        ASSERT_TRUE(fs::exists(PACKAGE)) << PACKAGE << " was not built";
        auto result = run({"/usr/bin/dpkg", "-x", PACKAGE.string(), root.string()});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    fs::path program() const { return root / "usr/bin/brenmar-installer"; }

    std::string help(const std::vector<std::string>& path) const {
        std::vector<std::string> argv = {program().string()};
        argv.insert(argv.end(), path.begin(), path.end());
        argv.push_back("--help");
        auto result = run(argv, {{"BRENMAR_LOG_STYLE", "never"}});
        // A function that returns a value cannot use ASSERT, so a failing --help is recorded here
        // and the caller goes on with whatever was printed.
        EXPECT_EQ(result.status, 0) << joined(path) << "\n" << result.err;
        return result.out;
    }

    // The page as man shows it on an 80 column terminal.
    ProcessResult manual() const {
        // -l takes the argument as a file, not as a name to look up among installed pages, and
        // --warnings sends the formatter's complaints to stderr, where a test expects silence. The
        // fixed width keeps line lengths the same in every terminal, and cat as the pager keeps
        // man from waiting for a key.
        return run({"/usr/bin/man", "--warnings", "-l", (root / "usr/share/man/man1/brenmar-installer.1.gz").string()},
                   {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    }

    // The candidates a shell's completion gives for a command line whose last word is being typed.
    // Words as bash splits them: "--option=value" is three words, the option, "=" and the value.
    std::vector<std::string> complete(Shell shell, const std::vector<std::string>& words,
                                      const fs::path& cwd = {}) const {
        std::vector<std::string> argv;
        // The line as typed, for the shells that split it themselves.
        std::string line = "brenmar-installer";
        for (std::size_t i = 0; i < words.size(); ++i)
            line += (words[i] == "=" || (i > 0 && words[i - 1] == "=") ? "" : " ") + words[i];
        switch (shell) {
        case Shell::Bash:
            argv = {"/bin/bash",
                    "--norc",
                    "--noprofile",
                    "-c",
                    "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _brenmar_installer; "
                    "printf '%s\\n' \"${COMPREPLY[@]}\"",
                    (root / "usr/share/bash-completion/completions/brenmar-installer").string(),
                    "brenmar-installer"};
            argv.insert(argv.end(), words.begin(), words.end());
            break;
        case Shell::Zsh:
            write_file(temp.path() / "capture.zsh", ZSH_CAPTURE);
            argv = {"/usr/bin/zsh", "-f", (temp.path() / "capture.zsh").string(),
                    (root / "usr/share/zsh/vendor-completions").string(), line};
            break;
        case Shell::Fish:
            argv = {"/usr/bin/fish",
                    "--no-config",
                    "-c",
                    "source $argv[1]; complete -C $argv[2]",
                    (root / "usr/share/fish/vendor_completions.d/brenmar-installer.fish").string(),
                    line};
            break;
        }
        auto result = run(argv, {{"HOME", temp.path().string()}}, cwd);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::set<std::string> out;
        for (auto candidate : lines(result.out)) {
            // fish: "client\tdescription", folders with their slash, a value with its "--option=".
            candidate = candidate.substr(0, candidate.find('\t'));
            if (shell == Shell::Fish && candidate.ends_with('/')) candidate.pop_back();
            if (auto equals = candidate.find('='); shell == Shell::Fish && candidate.starts_with("--") &&
                                                   equals != std::string::npos && line.find('=') != std::string::npos)
                candidate = candidate.substr(equals + 1);
            if (!candidate.empty()) out.insert(candidate);
        }
        return {out.begin(), out.end()};
    }

    // Must stay declared before root: members are initialised in the order of declaration, and
    // root is built from temp.path().
    TempDir temp;
    fs::path root = temp.path() / "root";
};

TEST_F(Package, HoldsExactlyTheInstalledTree) {
    auto listing = run({"/usr/bin/dpkg-deb", "--contents", PACKAGE.string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // "drwxr-xr-x root/root 0 2024-01-01 00:00 ./usr/" without its size and time.
    std::vector<std::string> entries;
    for (const auto& line : lines(listing.out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        entries.push_back(mode + " " + owner + " " + path);
    }
    const std::string dir = "drwxr-xr-x root/root ./", file = "-rw-r--r-- root/root ./";
    const std::string icons = "usr/share/icons/hicolor/";
    std::vector<std::string> expected = {
        dir + "usr/",
        dir + "usr/bin/",
        "-rwxr-xr-x root/root ./usr/bin/brenmar-installer",
        dir + "usr/lib/",
        dir + "usr/lib/brenmar-installer/",
        file + "usr/lib/brenmar-installer/libbrenmar-gui.so",
        dir + "usr/share/",
        dir + "usr/share/applications/",
        file + "usr/share/applications/brenmar-installer.desktop",
        dir + "usr/share/bash-completion/",
        dir + "usr/share/bash-completion/completions/",
        file + "usr/share/bash-completion/completions/brenmar-installer",
        dir + "usr/share/fish/",
        dir + "usr/share/fish/vendor_completions.d/",
        file + "usr/share/fish/vendor_completions.d/brenmar-installer.fish",
        dir + "usr/share/zsh/",
        dir + "usr/share/zsh/vendor-completions/",
        file + "usr/share/zsh/vendor-completions/_brenmar-installer",
        dir + "usr/share/doc/",
        dir + "usr/share/doc/brenmar-installer/",
        file + "usr/share/doc/brenmar-installer/changelog.gz",
        file + "usr/share/doc/brenmar-installer/copyright",
        dir + "usr/share/icons/",
        dir + icons,
        dir + "usr/share/lintian/",
        dir + "usr/share/lintian/overrides/",
        file + "usr/share/lintian/overrides/brenmar-installer",
        dir + "usr/share/metainfo/",
        file + "usr/share/metainfo/net.brenmarmc.Installer.metainfo.xml",
    };
    for (const char* size : {"128x128", "256x256", "48x48", "512x512"}) {
        expected.push_back(dir + icons + size + "/");
        expected.push_back(dir + icons + size + "/apps/");
        expected.push_back(file + icons + size + "/apps/brenmar-installer.png");
    }
    for (const auto& entry : {dir + icons + "scalable/", dir + icons + "scalable/apps/",
                              file + icons + "scalable/apps/brenmar-installer.svg", dir + "usr/share/man/",
                              dir + "usr/share/man/man1/", file + "usr/share/man/man1/brenmar-installer.1.gz"})
        expected.push_back(entry);
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected) << listing.out;
}

// Every entry below a folder, relative to it, with its permissions.
std::map<std::string, fs::perms> tree_of(const fs::path& folder) {
    // Paths relative to the folder make trees at different places comparable. symlink_status looks
    // at a link itself and not at its target, so a dangling link is no error.
    std::map<std::string, fs::perms> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out[entry.path().lexically_relative(folder).string()] = entry.symlink_status().permissions();
    return out;
}

TEST_F(Package, InstallIntoAPrefixGivesThePackagesTree) {
    // What `make install PREFIX=...` runs.
    const fs::path prefix = temp.path() / "prefix";
    auto install = run({BRENMAR_CMAKE, "--install", BRENMAR_BUILD_DIR, "--prefix", prefix.string(), "--strip"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    // The prefix takes the place of usr, so the two are compared at that level. Names and
    // permissions must agree; contents are not compared, which is why the installed program is
    // also run.
    EXPECT_EQ(tree_of(prefix), tree_of(root / "usr"));
    auto version = run({(prefix / "bin/brenmar-installer").string(), "--version"});
    EXPECT_EQ(version.out, std::string("Brenmar Installer ") + VERSION + "\n");
}

TEST_F(Package, DependsCoversTheProgramAndRecommendsTheWindowsLibraries) {
    EXPECT_EQ(control_field("Package"), "brenmar-installer");
    EXPECT_EQ(control_field("Version"), VERSION);
    EXPECT_EQ(control_field("Architecture") + "\n", run({"/usr/bin/dpkg", "--print-architecture"}).out);
    EXPECT_EQ(control_field("Section"), "misc");
    EXPECT_EQ(control_field("Homepage"), "https://brenmarmc.net/");
    EXPECT_GT(lines(control_field("Description")).size(), 2u);

    const std::string depends_field = control_field("Depends"), recommends_field = control_field("Recommends");
    auto depends = package_names(depends_field), recommends = package_names(recommends_field);
    // Loaded at run time, so named by hand: the version that brought CURLOPT_PROTOCOLS_STR.
    EXPECT_NE(depends_field.find("libcurl4 (>= 7.85.0)"), std::string::npos) << depends_field;
    // Only HTTPS is spoken: without the trusted certificates, which libcurl4 merely recommends,
    // every fetch fails.
    EXPECT_TRUE(depends.contains("ca-certificates")) << depends_field;

    // Every library the program itself needs comes from a package in Depends.
    auto needed = run({"/usr/bin/readelf", "--dynamic", program().string()});
    ASSERT_EQ(needed.status, 0) << needed.err;
    std::regex library(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    int libraries = 0;
    for (std::sregex_iterator it(needed.out.begin(), needed.out.end(), library), end; it != end; ++it, ++libraries) {
        // "libc6:amd64, libc6-x32: /lib/x86_64-linux-gnu/libc.so.6", a line per matching path.
        auto owners = run({"/usr/bin/dpkg", "--search", "*/" + (*it)[1].str()});
        ASSERT_EQ(owners.status, 0) << (*it)[1] << ": " << owners.err;
        bool covered = false;
        std::regex owner(R"((?:^|, )([a-z0-9][a-z0-9+.-]*)(?::[a-z0-9]+)?(?=[,:]))");
        for (const auto& line : lines(owners.out)) {
            std::string packages = line.substr(0, line.find(": "));
            for (std::sregex_iterator o(packages.begin(), packages.end(), owner), none; o != none; ++o) {
                // The package, or a name it provides (libspdlog1.10 provides libspdlog1.10-fmt9).
                auto provides = run({"/usr/bin/dpkg-query", "--show", "--showformat=${Provides}", (*o)[1].str()});
                auto names = package_names(provides.out);
                names.insert((*o)[1]);
                for (const auto& name : names)
                    covered = covered || depends.contains(name);
            }
        }
        EXPECT_TRUE(covered) << (*it)[1] << " comes from " << owners.out << "none of which is in " << depends_field;
    }
    EXPECT_GT(libraries, 3);

    // The window's libraries and a Vulkan driver are recommended, and none of them is required.
    for (const char* gui : {"libgtk-3-0", "libglfw3", "libvulkan1", "libx11-6", "mesa-vulkan-drivers", "vulkan-icd"}) {
        EXPECT_TRUE(recommends.contains(gui)) << gui << " not in " << recommends_field;
        EXPECT_FALSE(depends.contains(gui)) << gui << " in " << depends_field;
    }
    for (const auto& name : recommends)
        EXPECT_FALSE(depends.contains(name)) << name << " is in both";
}

TEST_F(Package, UnpackedProgramRunsAndOpensItsWindowWithTheModuleOfItsOwnTree) {
    auto version = run({program().string(), "--version"}, {{"BRENMAR_LOG_STYLE", "never"}});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("Brenmar Installer ") + VERSION + "\n");

    // Started by its own path and through a link from elsewhere: either way the module is the one
    // in the unpacked tree, even with the build folder on the library search path.
    fs::create_directories(temp.path() / "elsewhere");
    fs::create_symlink(program(), temp.path() / "elsewhere" / "brenmar-installer");
    const fs::path module = root / "usr/lib/brenmar-installer/libbrenmar-gui.so";
    const fs::path build_folder = BRENMAR_BUILD_DIR;

    MetadataWorld world;
    fs::path home = temp.path() / "home";
    fs::create_directories(home);
    for (const fs::path& started : {program(), temp.path() / "elsewhere" / "brenmar-installer"}) {
        SCOPED_TRACE(started);
        // Each way of starting gets a display of its own, so nothing left by the first window can
        // affect the second.
        Xvfb x;
        auto log = temp.path() / "window.log";
        // The log of the first start already holds the line that is waited for, and left in place
        // it would make the second start count as drawn before it had drawn anything.
        fs::remove(log);
        auto env = quiet_desktop_env(x.display(), home);
        for (auto& [name, value] : world.env())
            env.emplace_back(name, value);
        env.emplace_back("LD_LIBRARY_PATH", build_folder.string());

        ProcessOptions options;
        options.program = "/bin/sh";
        // The shell is there only to send stderr to the log: $0 is the program and $1 the log
        // file. exec puts the program in the shell's own process, so its pid stays valid for
        // reading the maps and for SIGTERM.
        options.args = {"-c", "exec \"$0\" 2>\"$1\"", started.string(), log.string()};
        options.env = env;
        options.cwd = temp.path();
        // Longer than the wait for the first frame, which ends the program.
        options.timeout = PATIENCE + std::chrono::seconds(5);
        bool drawn = false;
        std::string maps;
        options.while_running = [&](pid_t pid) {
            auto deadline = std::chrono::steady_clock::now() + PATIENCE;
            // Signal 0 sends nothing and only tests whether the pid exists, so a program that has
            // gone ends the wait early instead of using up the whole deadline.
            while (!drawn && std::chrono::steady_clock::now() < deadline && ::kill(pid, 0) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                drawn = fs::exists(log) && read_file(log).find("First frame drawn") != std::string::npos;
            }
            // The memory map has to be read before SIGTERM, since it disappears with the process.
            if (drawn) maps = read_file("/proc/" + std::to_string(pid) + "/maps");
            ::kill(pid, SIGTERM);
        };
        auto result = run_process(options);
        std::string text = fs::exists(log) ? read_file(log) : "";
        EXPECT_TRUE(drawn) << text;
        EXPECT_NE(text.find("Loading the window module " + module.string() + "\n"), std::string::npos) << text;
        // The space before and the newline after make the whole path match, not a part of a longer
        // one. The map shows what was really loaded, where the log line shows only what the
        // program said it would load.
        EXPECT_NE(maps.find(" " + module.string() + "\n"), std::string::npos) << maps;
        EXPECT_EQ(maps.find((build_folder / "libbrenmar-gui.so").string()), std::string::npos) << maps;
        // The exit status is left alone, because the run is ended by a signal.
        EXPECT_FALSE(result.timed_out);
    }
}

TEST_F(Package, CopyrightIsMachineReadableApache2AndTheLicenceTextIsAtTheRoot) {
    const std::string copyright = read_file(root / "usr/share/doc/brenmar-installer/copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    // The blank line before "Files:" matters: it starts a new paragraph of the format, apart from
    // the header.
    EXPECT_THAT(copyright, testing::HasSubstr("\n\nFiles: *\nCopyright: "));
    EXPECT_THAT(copyright, testing::HasSubstr("\nLicense: Apache-2.0\n"));
    EXPECT_THAT(copyright, testing::HasSubstr("/usr/share/common-licenses/Apache-2.0"));
    EXPECT_THAT(copyright, testing::Not(testing::HasSubstr("No licence")));
    // The repository's licence must equal Debian's own copy byte for byte, so even reflowed text
    // or a changed line ending fails.
    EXPECT_EQ(read_file(fs::path(BRENMAR_SOURCE_DIR) / "LICENSE"), read_file("/usr/share/common-licenses/Apache-2.0"));
}

TEST_F(Package, LintianFindsNothingDownToItsPedanticTags) {
    // What it would report and is not a fault is overridden in the package, each with its reason.
    auto lintian =
        run({"/usr/bin/lintian", "--display-level", ">=pedantic", "--display-experimental", PACKAGE.string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
    for (const auto& line : lines(read_file(root / "usr/share/lintian/overrides/brenmar-installer")))
        if (!line.empty() && !line.starts_with("#")) {
            EXPECT_TRUE(line.starts_with("spelling-error-in-binary ")) << line;
        }
}

// The first text of an XML element in a document ("" for none).
std::string element_text(const std::string& xml, const std::string& element) {
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + element + "(?: [^>]*)?>([^<]*)</" + element + ">"))) return {};
    return m[1];
}

TEST_F(Package, SoftwareCentresFindItsMetainfoValidAndTrue) {
    const fs::path metainfo = root / "usr/share/metainfo/net.brenmarmc.Installer.metainfo.xml";
    ASSERT_TRUE(fs::exists(metainfo));
    // The file alone, then the tree: its desktop entry and icon are where the metainfo says.
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"/usr/bin/appstreamcli", "validate", "--no-net", "--strict", metainfo.string()},
          {"/usr/bin/appstreamcli", "validate-tree", "--no-net", "--strict", root.string()}}) {
        auto validate = run(argv);
        EXPECT_EQ(validate.status, 0) << argv[1] << "\n" << validate.out << validate.err;
        for (const auto& line : lines(validate.out)) {
            EXPECT_FALSE(line.starts_with("  E: ")) << line;
            EXPECT_FALSE(line.starts_with("  W: ")) << line;
            EXPECT_FALSE(line.starts_with("  I: ")) << line;
        }
    }
    const std::string xml = read_file(metainfo);
    EXPECT_EQ(element_text(xml, "id"), "net.brenmarmc.Installer");
    EXPECT_EQ(element_text(xml, "launchable"), "brenmar-installer.desktop");
    EXPECT_TRUE(fs::exists(root / "usr/share/applications" / element_text(xml, "launchable")));
    EXPECT_EQ(element_text(xml, "binary"), "brenmar-installer");
    EXPECT_EQ(element_text(xml, "url"), control_field("Homepage"));
    EXPECT_TRUE(element_text(xml, "image").starts_with("https://")) << xml;
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<release version=\"" + std::string(VERSION) + "\" date=\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<description>\n    <p>"), std::string::npos) << xml;
}

TEST_F(Package, DesktopEntryValidatesAndItsIconsHaveTheirSizes) {
    const fs::path entry = root / "usr/share/applications/brenmar-installer.desktop";
    auto validate = run({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    // The validator can print warnings and hints and still exit with 0, so its output must be
    // empty as well.
    EXPECT_EQ(validate.out + validate.err, "");

    // Compared as whole lines, so "Exec=brenmar-installer" with an argument or a path added would
    // not match.
    auto entry_lines = lines(read_file(entry));
    for (const char* line : {"Exec=brenmar-installer", "Icon=brenmar-installer", "Terminal=false", "Categories=Game;",
                             "GenericName=Mod loader installer"})
        EXPECT_THAT(entry_lines, ::testing::Contains(line));
    EXPECT_TRUE(fs::exists(program()));

    const fs::path icons = root / "usr/share/icons/hicolor";
    for (int size : {48, 128, 256, 512}) {
        auto png = icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps/brenmar-installer.png";
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    EXPECT_EQ(read_file(icons / "scalable/apps/brenmar-installer.svg"),
              read_file(fs::path(BRENMAR_SOURCE_DIR) / "assets/brenmar.svg"));
}

TEST_F(Package, ManualPageRendersWithoutWarnings) {
    auto page = manual();
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err, "");
    auto page_lines = lines(page.out);
    ASSERT_FALSE(page_lines.empty());
    // The last line is the page's footer, which has to carry the version the program was built
    // with.
    EXPECT_NE(page_lines.back().find(std::string("Brenmar Installer ") + VERSION), std::string::npos)
        << page_lines.back();
    for (const auto& line : page_lines) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: a dash stored
        // as E2 80 94 is three bytes but one column.
        auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
}

// The rendered page's option names by section and subsection: the tags of its tagged paragraphs
// (indented 7, the text below them 14), "-d, --dir DIR" giving -d and --dir.
std::map<std::pair<std::string, std::string>, std::set<std::string>> manual_options(const std::string& page) {
    std::map<std::pair<std::string, std::string>, std::set<std::string>> out;
    auto page_lines = lines(page);
    std::string section, subsection;
    // The first and last lines are left out because each line is judged with both its neighbours;
    // they are the page's header and footer. Writing i + 1 on the left avoids the wrap that size()
    // - 1 would give for an empty page.
    for (std::size_t i = 1; i + 1 < page_lines.size(); ++i) {
        const std::string& line = page_lines[i];
        if (!line.empty() && line[0] != ' ') {
            section = line;
            // Without this, options listed directly under a new section would be filed under the
            // last subsection of the one before.
            subsection.clear();
        } else if (line.starts_with("   ") && line.size() > 3 && line[3] != ' ') {
            subsection = line.substr(3);
        } else if (line.starts_with("       -") && page_lines[i - 1].empty() &&
                   page_lines[i + 1].starts_with(std::string(14, ' '))) {
            // The blank line above and the deeper text below are what tell a tag from a line of
            // running text that happens to begin with a dash.
            std::string tag = line.substr(7);
            std::size_t at = 0;
            while (at < tag.size()) {
                std::size_t comma = tag.find(", ", at);
                // For "-d, --dir DIR" the first comma is at 2, giving "-d", and reading goes on at
                // 4 with "--dir DIR", which is cut at its space to "--dir".
                std::string piece = tag.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                out[{section, subsection}].insert(piece.substr(0, piece.find(' ')));
                at = comma == std::string::npos ? tag.size() : comma + 2;
            }
        }
    }
    return out;
}

TEST_F(Package, ManualPageListsTheOptionsThatEachHelpPrints) {
    auto page = manual();
    ASSERT_EQ(page.status, 0) << page.err;
    auto listed = manual_options(page.out);
    for (const auto& sub : SUBCOMMANDS) {
        SCOPED_TRACE(joined(sub.path));
        auto expected = help_options(help(sub.path));
        // Help is described once, for the program and every subcommand alike.
        if (!sub.path.empty()) {
            // erase returns how many elements it removed, so this both requires the two help
            // options in each subcommand's --help and takes them out before the comparison.
            EXPECT_TRUE(expected.erase("-h") && expected.erase("--help"));
        }
        // Looking up a key that is not there gives an empty set, so a missing section fails by
        // showing all its options as absent.
        auto key = std::make_pair(std::string(sub.section), std::string(sub.subsection));
        EXPECT_EQ(listed[key], expected);
    }
}

TEST_F(Package, ManualPageEnvironmentHasEveryVariableOfTheReadme) {
    // The README's table rows: "| `NAME`, `OTHER` | effect |".
    std::set<std::string> readme;
    bool in_table = false;
    for (const auto& line : lines(read_file(fs::path(BRENMAR_SOURCE_DIR) / "README.md"))) {
        // Any other heading of the same level switches the table off again, so tables in the rest
        // of the README are not read.
        if (line.starts_with("## ")) in_table = line == "## Environment";
        if (!in_table || !line.starts_with("| `")) continue;
        // Only the first cell is kept, so a variable merely mentioned in the description of
        // another is not demanded.
        std::string names = line.substr(0, line.find(" |", 1));
        std::regex name("`([A-Za-z_]+)`");
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
            readme.insert((*it)[1]);
    }
    // Keeps the test from passing on an empty set if the heading or the table is rewritten.
    ASSERT_GT(readme.size(), 5u);

    auto page = manual();
    ASSERT_EQ(page.status, 0) << page.err;
    // The newlines on both sides pick the heading and not the word in running text. If it is
    // missing, substr throws and the test fails.
    std::string environment = page.out.substr(page.out.find("\nENVIRONMENT\n"));
    environment = environment.substr(0, environment.find("\nEXIT STATUS\n"));
    std::set<std::string> tags;
    for (const auto& line : lines(environment))
        if (line.starts_with("       ") && line.size() > 7 && line[7] != ' ') {
            // One tag can name several variables: "NAME, OTHER" is split at the space, and each
            // word is cut at its comma.
            std::istringstream names(line.substr(7));
            for (std::string word; names >> word;)
                tags.insert(word.substr(0, word.find(',')));
        }
    // The comparison goes one way only: the page may describe more than the README does.
    for (const auto& name : readme)
        EXPECT_TRUE(tags.contains(name)) << name << " missing from:\n" << environment;
}

TEST_F(Package, CompletionOffersSubcommandsOptionsAndValues) {
    fs::create_directories(temp.path() / "work" / "saves");
    write_file(temp.path() / "work" / "java17", "");
    const fs::path work = temp.path() / "work";
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"cl"}, {"client"}},
        {{""}, {"client", "game-versions", "help", "java", "loader-versions", "mmc", "prism", "server"}},
        {{"client", "--loader-type", ""}, {"fabric", "quilt"}},
        {{"--list-loader-versions", "--loader-type", "q"}, {"quilt"}},
        {{"mmc", "-z", ""}, {"false", "true"}},
        {{"prism", "-m", "1.20.1", "--copy-profile-path", "t"}, {"true"}},
        {{"prism", "--g"}, {"--generate-zip"}},
        {{"client", "--generate-profile", "=", "f"}, {"false"}},
        {{"server", ""}, {"run"}},
        {{"server", "-d", "run", ""}, {"run"}},
        {{"server", "run", "--j"}, {"--java"}},
        {{"server", "-m", "1.20.1", "--s"}, {"--start-script", "--systemd-unit"}},
        {{"java", "--j"}, {"--json"}},
        {{"client", "-d", ""}, {"saves"}},
        {{"server", "run", "--java", ""}, {"java17", "saves"}},
        {{"client", "-m", ""}, {}},
        {{"help", "l"}, {"loader-versions"}},
    };
    for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish})
        for (const auto& c : cases)
            EXPECT_EQ(complete(shell, c.words, work), c.expected) << name_of(shell) << ": " << joined(c.words);
}

TEST_F(Package, CompletionOffersTheOptionsThatEachHelpPrints) {
    for (const auto& sub : SUBCOMMANDS) {
        SCOPED_TRACE(joined(sub.path));
        std::string text = help(sub.path);
        auto expected = help_options(text);
        // In the program's place, the flags that name a subcommand are options too.
        if (sub.path.empty()) {
            auto flags = help_subcommand_flags(text);
            EXPECT_FALSE(flags.empty());
            expected.insert(flags.begin(), flags.end());
        }
        auto words = sub.path;
        words.push_back("-");
        for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
            auto offered = complete(shell, words);
            EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), expected) << name_of(shell);
        }
    }
}

} // namespace
} // namespace brenmar::test
