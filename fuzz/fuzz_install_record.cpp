// A server folder's install record as any file could hold it: read, and when it is one, written
// out and read back the same.
#include "actions/install_record.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmar::actions;
    auto record = install_record::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) return 0;
    auto again = install_record::parse(install_record::to_json(*record));
    if (!again || install_record::to_json(*again) != install_record::to_json(*record)) std::abort();
    return 0;
}
