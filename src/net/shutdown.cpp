#include "net/http.hpp"

#include "net/batch.hpp"
#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/writer.hpp"

namespace brenmar::net {

void shut_down() {
    cancel_requests();
    if (client_built()) CLIENT->stop();
    // The lanes' last files (the withdrawn ones' removals) are handed over by now.
    writer::stop();
    Batch::trim();
}

} // namespace brenmar::net
