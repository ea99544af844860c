#include "actions/zip.hpp"

#include "errors.hpp"

// Placeholder until the zip writer lands.
namespace brenmar::actions {
struct ZipWriter::Impl {};
ZipWriter::ZipWriter(const std::filesystem::path&) { throw InstallerError("not implemented"); }
ZipWriter::~ZipWriter() = default;
void ZipWriter::add_file(const std::string&, std::string_view) { throw InstallerError("not implemented"); }
void ZipWriter::add_dir(const std::string&) { throw InstallerError("not implemented"); }
void ZipWriter::finish() { throw InstallerError("not implemented"); }
std::optional<std::string> read_zip_entry(const std::filesystem::path&, const std::string&) {
    throw InstallerError("not implemented");
}
} // namespace brenmar::actions
