#include "net/client.hpp"

// Placeholder until the HTTPS client lands.
namespace brenmar::net {
std::string fetch_body(const std::string&) { throw InstallerError("not implemented"); }
nlohmann::ordered_json fetch_json(const std::string&) { throw InstallerError("not implemented"); }
void download_file(const std::string&, const std::filesystem::path&) { throw InstallerError("not implemented"); }
struct DownloadSet::Impl {};
DownloadSet::DownloadSet() = default;
DownloadSet::~DownloadSet() = default;
void DownloadSet::add(const std::string&, const std::filesystem::path&) { throw InstallerError("not implemented"); }
std::optional<DownloadSet::Result> DownloadSet::next() { return std::nullopt; }
} // namespace brenmar::net
