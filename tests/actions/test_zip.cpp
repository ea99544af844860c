#include "actions/zip.hpp"
#include "errors.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <memory>

namespace brenmar::actions {
namespace {

using test::lines;
using test::names_in;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ZipTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Must stay below dir, because members are initialised in declaration order and this path is
    // built from dir. It is only a name: no file exists there until a test writes one.
    std::filesystem::path archive = dir.path() / "out.zip";
};

TEST_F(ZipTest, EntriesAreReadableByOtherReadersInCallOrder) {
    const std::string big(200000, 'x');
    // The length is given because the data starts with a NUL byte; without it the string would end
    // there and be empty.
    const std::string binary("\0\x01\xff\x89PNG", 7);
    // Taken before the writer exists, with its counterpart taken after it is gone, so the two
    // enclose whatever moment the entries are stamped with.
    std::time_t before = std::time(nullptr);
    {
        ZipWriter zip(archive);
        zip.add_file("instance.cfg", "InstanceType=OneSix");
        zip.add_file("icon.png", binary);
        zip.add_dir("patches");
        zip.add_file("patches/big.json", big);
        zip.add_file("empty", "");
        zip.finish();
    }
    std::time_t after = std::time(nullptr);

    auto test = run_tool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.status, 0) << test.out;
    auto listing = run_tool({"unzip", "-Z1", archive.string()});
    EXPECT_THAT(lines(listing.out), ElementsAre("instance.cfg", "icon.png", "patches/", "patches/big.json", "empty"));
    auto jar = run_tool({"jar", "tf", archive.string()});
    EXPECT_EQ(jar.status, 0) << jar.out;
    EXPECT_THAT(lines(jar.out), ElementsAre("instance.cfg", "icon.png", "patches/", "patches/big.json", "empty"));

    EXPECT_EQ(read_zip_entry(archive, "instance.cfg"), "InstanceType=OneSix");
    EXPECT_EQ(read_zip_entry(archive, "icon.png"), binary);
    EXPECT_EQ(read_zip_entry(archive, "patches/big.json"), big);
    EXPECT_EQ(read_zip_entry(archive, "empty"), "");
    // A name that is not in the archive gives nullopt, which keeps it apart from the entry "empty"
    // above, whose content is an empty string.
    EXPECT_EQ(read_zip_entry(archive, "missing"), std::nullopt);

    // Deflate for every file entry, a modification time of the moment of writing (zip dates
    // have two-second resolution), and Unix modes rw-r--r-- for files, rwxr-xr-x for folders.
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
        SCOPED_TRACE(st.name);
        EXPECT_GE(st.mtime, before - 2);
        EXPECT_LE(st.mtime, after + 2);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes), 0);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
        bool folder = std::string(st.name).ends_with("/");
        // The upper 16 bits hold the Unix mode, file type included: 040000 for a folder plus 0755,
        // or 0100000 for a regular file plus 0644.
        EXPECT_EQ(attributes >> 16, folder ? 040755u : 0100644u);
        EXPECT_EQ(attributes & 0x10u, folder ? 0x10u : 0u) << "MS-DOS folder bit";
        if (std::string(st.name) == "patches/big.json") {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
            // Deflate shrinks data by about a thousand to one at best, so 200000 equal bytes need
            // a few hundred; the limit leaves room for other compression levels.
            EXPECT_LT(st.comp_size, 2000u);
        }
    }
    zip_discard(za);

    auto details = run_tool({"unzip", "-Z", archive.string()});
    std::vector<std::string> modes;
    // The long listing also has heading and summary lines. Entry lines are picked by their first
    // character, and the first ten characters are the type and the nine permission letters.
    for (const auto& line : lines(details.out))
        if (line.size() > 10 && (line[0] == '-' || line[0] == 'd')) modes.push_back(line.substr(0, 10));
    EXPECT_THAT(modes, ElementsAre("-rw-r--r--", "-rw-r--r--", "drwxr-xr-x", "-rw-r--r--", "-rw-r--r--"))
        << details.out;
}

// The archive is built in memory and put in place whole: until finish() the folder holds exactly
// what it held before (no empty file under the name, no temporary file), and afterwards the
// archive alone.
TEST_F(ZipTest, NothingAppearsUnderTheNameUntilFinished) {
    struct Case {
        std::string name;
        bool old_file;
        bool finish;
    } cases[] = {
        {"new, finished", false, true},
        {"new, dropped", false, false},
        {"replacing, finished", true, true},
        {"replacing, dropped", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        auto path = folder.path() / "out.zip";
        if (c.old_file) write_file(path, "precious");
        const std::vector<std::string> before = names_in(folder.path());
        {
            // The inner block ends the writer's life before the later checks, so the dropped cases
            // also cover what its destructor does to the folder.
            ZipWriter zip(path);
            zip.add_file("a", std::string(300000, 'a'));
            zip.add_dir("d");
            EXPECT_EQ(names_in(folder.path()), before);
            if (c.old_file) {
                EXPECT_EQ(read_file(path), "precious");
            }
            if (c.finish) zip.finish();
        }
        if (c.finish) {
            EXPECT_THAT(names_in(folder.path()), ElementsAre("out.zip"));
            EXPECT_EQ(read_zip_entry(path, "a"), std::string(300000, 'a'));
        } else {
            EXPECT_EQ(names_in(folder.path()), before);
            if (c.old_file) {
                EXPECT_EQ(read_file(path), "precious");
            }
        }
    }
}

TEST_F(ZipTest, ArchiveWithoutEntriesIsStillAnArchive) {
    ZipWriter zip(archive);
    zip.finish();
    auto listing = run_tool({"unzip", "-Z1", archive.string()});
    EXPECT_THAT(listing.out, HasSubstr("Empty zipfile"));
    int code = 0;
    // ZIP_CHECKCONS makes libzip apply stricter consistency checks on opening.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(za, nullptr) << code;
    EXPECT_EQ(zip_get_num_entries(za, 0), 0);
    zip_discard(za);
}

// A failure to put the archive in place names it and leaves no temporary file behind; an archive
// that was there before stays whole, also when the write itself fails half way (a file size
// limit, as a full disk would).
TEST_F(ZipTest, FailureToWriteTheArchiveIsAnError) {
    using Spoiled = std::unique_ptr<test::FileSizeLimit>;
    struct Case {
        std::string name;
        bool old_archive;
        // Runs between the last add and finish(). The returned object keeps a limit in force for
        // as long as it lives, and is null where the change was made on disk. Each lambda has to
        // return exactly this type to convert to the function pointer, hence Spoiled() and not
        // nullptr.
        Spoiled (*spoil)(const std::filesystem::path& folder, const std::filesystem::path& path);
    } cases[] = {
        {"folder removed", false,
         [](const auto& folder, const auto&) {
             std::filesystem::remove_all(folder);
             return Spoiled();
         }},
        {"a folder in the way", false,
         [](const auto&, const auto& path) {
             std::filesystem::create_directory(path);
             return Spoiled();
         }},
        {"the disk full over an old archive", true,
         [](const auto&, const auto&) { return std::make_unique<test::FileSizeLimit>(4096); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sub = dir.path() / c.name;
        std::filesystem::create_directory(sub);
        std::string old;
        if (c.old_archive) {
            ZipWriter first(sub / "out.zip");
            first.add_file("a", "old");
            first.finish();
            old = read_file(sub / "out.zip");
        }
        ZipWriter zip(sub / "out.zip");
        // Random bytes, so that the compressed archive is as large as they are.
        std::string noise(100000, '\0');
        unsigned state = 1;
        // The fixed seed gives the same bytes on every run. The shift drops the weak low bits of
        // the generator: the first state is 1103527590, which shifted by 23 gives 131.
        for (char& ch : noise)
            ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
        zip.add_file("a", noise);
        {
            // Held in a variable so that it lives through finish() and goes at the end of this
            // block, before the next case writes its own files.
            auto spoiled = c.spoil(sub, sub / "out.zip");
            try {
                zip.finish();
                ADD_FAILURE() << "finish succeeded";
            } catch (const InstallerError& e) {
                EXPECT_THAT(e.message, HasSubstr("\"" + (sub / "out.zip").string() + "\""));
            }
        }
        // The first case has removed the folder itself, so there is nothing to list. In the
        // second, the one name found is the folder standing in the way.
        if (std::filesystem::exists(sub)) {
            EXPECT_THAT(names_in(sub), ElementsAre("out.zip"));
        }
        if (c.old_archive) {
            EXPECT_EQ(read_file(sub / "out.zip"), old);
            EXPECT_EQ(read_zip_entry(sub / "out.zip", "a"), "old");
        }
    }
}

// The archive is built in memory when libzip closes it; a lack of memory then fails the close. That
// is an error, and no archive, whole or not, appears under the name; one that was there stays.
TEST_F(ZipTest, AnArchiveLibzipCannotCompleteIsAnError) {
    if (BRENMAR_SANITIZED) GTEST_SKIP() << "a sanitizer reserves more address space than any limit would leave";
    // Random bytes, so that the compressed archive is as large as they are.
    std::string noise(std::size_t{64} << 20, '\0');
    unsigned state = 7;
    for (char& ch : noise)
        ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
    for (bool old_archive : {false, true}) {
        SCOPED_TRACE(old_archive ? "over an old archive" : "new");
        TempDir folder;
        const auto path = folder.path() / "out.zip";
        if (old_archive) write_file(path, "precious");
        ZipWriter zip(path);
        zip.add_file("instance.cfg", "InstanceType=OneSix");
        zip.add_file("noise.bin", noise);
        try {
            // Room for the compressor's state, not for the archive.
            test::AddressSpaceLimit limit(16 << 20);
            zip.finish();
            ADD_FAILURE() << "finish succeeded";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, HasSubstr("\"" + path.string() + "\""));
        } catch (const std::bad_alloc&) {
            // Memory can run out again while the error is worded; a failure all the same.
        }
        if (old_archive) {
            EXPECT_THAT(names_in(folder.path()), ElementsAre("out.zip"));
            EXPECT_EQ(read_file(path), "precious");
        } else {
            EXPECT_THAT(names_in(folder.path()), testing::IsEmpty());
        }
    }
}

TEST_F(ZipTest, ReadingSomethingThatIsNotAnArchiveFails) {
    write_file(dir.path() / "text.jar", "this is not a zip file at all");
    // One path exists but holds plain text, the other does not exist. Both must throw, unlike a
    // missing entry in a good archive.
    for (const auto& path : {dir.path() / "text.jar", dir.path() / "missing.jar"}) {
        SCOPED_TRACE(path);
        try {
            read_zip_entry(path, "META-INF/MANIFEST.MF");
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, HasSubstr(path.string()));
        }
    }
}

} // namespace
} // namespace brenmar::actions
