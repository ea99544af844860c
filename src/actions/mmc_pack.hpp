#pragma once

// A MultiMC/PrismLauncher instance: its files generated into a folder or a zip archive.

#include "actions/game_patch.hpp"
#include "actions/zip.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace brenmar::actions::mmc_pack {

// How the message of an installation onto an instance that is there begins; the path follows.
inline constexpr std::string_view INSTANCE_EXISTS = "Instance already exists: ";

// Output sink of the instance generation: a folder or a zip archive.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual void write_file(const std::string& name, std::string_view bytes) = 0;
    virtual void create_dir(const std::string& name) = 0;
    // Completes the output (a zip archive is written and put under its name); the folder writer
    // has nothing to do. Throws InstallerError when that fails.
    virtual void finish() {}
};

// Writes entries as files into a temporary folder beside the instance folder; finish() renames it
// to the instance folder's name, so the instance appears whole or not at all. Destroyed
// unfinished, it leaves nothing.
class FolderWriter : public Writer {
  public:
    explicit FolderWriter(std::filesystem::path folder);
    ~FolderWriter() override;
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;
    void write_file(const std::string& name, std::string_view bytes) override;
    void create_dir(const std::string& name) override;
    // Fails with "Instance already exists: PATH", leaving what has that name as it is, when
    // anything (even an empty folder or a link) took the name before.
    void finish() override;

  private:
    std::filesystem::path folder_;
    std::filesystem::path temp_;
    bool finished_ = false;
};

// Writes entries into a zip archive that replaces any file of its name when finished (see
// ZipWriter); destroyed unfinished, it leaves no file.
class ZipFileWriter : public Writer {
  public:
    explicit ZipFileWriter(const std::filesystem::path& archive);
    void write_file(const std::string& name, std::string_view bytes) override;
    void create_dir(const std::string& name) override;
    void finish() override;

  private:
    ZipWriter zip_;
};

// Writes a MultiMC/PrismLauncher instance (folder or zip) into location. Throws InstallerError.
// Returns one sentence for the user on where the instance is and how to import it.
std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, std::filesystem::path location, bool generate_zip,
                    bool copy_profile_path);

// The game patch (patches/net.minecraft.json) for a version and its LWJGL version.
std::string get_mmc_launch_json(const net::manifest::MinecraftVersion& version, const std::string& lwjgl_version);

} // namespace brenmar::actions::mmc_pack
