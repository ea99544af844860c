#include "net/http.hpp"

#include "net/batch.hpp"
#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/curl_api.hpp"
#include "net/trust.hpp"
#include "net/url.hpp"
#include "net/writer.hpp"
#include "settings.hpp"

namespace brenmar::net {

void prepare() {
    // Over plain http there is nothing to do meanwhile: loading libcurl on another thread then
    // only costs the start of a thread, and the loading runs slower beside OpenSSL's set-up.
    if (url::is_http(settings::manifest_url()) && url::is_http(settings::meta_url())) return;
    if (start_loading()) trust::read_ahead();
}

void shut_down() {
    // The thread that loads libcurl ends first (no request waits for it any more).
    end_loading();
    cancel_requests();
    if (client_built()) CLIENT->stop();
    // The lanes' last files (the withdrawn ones' removals) are handed over by now.
    writer::stop();
    Batch::trim();
}

} // namespace brenmar::net
