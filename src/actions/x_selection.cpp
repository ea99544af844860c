/*
 * Asks the X server which window owns the CLIPBOARD selection, and waits for another owner to take
 * it. libxcb is opened at run time, on first use, so a system without it only loses this feature.
 * The constructor connects and fetches the selection's atom, owner() makes one round trip with
 * them, and wait_for_new_owner() polls owner(). A caller reads owner() before the expected change
 * and passes that value to the wait.
 */
#include "actions/x_selection.hpp"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

namespace brenmar::actions::x_selection {

// The few entry points of libxcb the owner needs.
struct ClipboardOwner::Api {
    // decltype takes the exact signatures from the xcb header without calling the functions, so no
    // link to the library is needed.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) has_error = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_intern_atom) intern_atom = nullptr;
    decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&xcb_get_selection_owner) get_selection_owner = nullptr;
    decltype(&xcb_get_selection_owner_reply) get_selection_owner_reply = nullptr;
};

const ClipboardOwner::Api* ClipboardOwner::load_api() {
    // Runs once, even with several threads. A failed load is remembered as null and not tried
    // again. The library is left open on success, since the pointers in loaded lead into it.
    static const ClipboardOwner::Api* const api = []() -> const ClipboardOwner::Api* {
        void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static ClipboardOwner::Api loaded;
        bool complete = true;
        // Casts each symbol to its own member's type. A single missing symbol clears complete, and
        // the whole table is then refused.
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            complete = complete && fn != nullptr;
        };
        sym(loaded.connect, "xcb_connect");
        sym(loaded.has_error, "xcb_connection_has_error");
        sym(loaded.disconnect, "xcb_disconnect");
        sym(loaded.intern_atom, "xcb_intern_atom");
        sym(loaded.intern_atom_reply, "xcb_intern_atom_reply");
        sym(loaded.get_selection_owner, "xcb_get_selection_owner");
        sym(loaded.get_selection_owner_reply, "xcb_get_selection_owner_reply");
        return complete ? &loaded : nullptr;
    }();
    return api;
}

ClipboardOwner::ClipboardOwner() : api_(load_api()) {
    if (!api_) return;
    xcb_connection_t* c = api_->connect(nullptr, nullptr);
    // A failed connect still returns a connection object, in an error state, to be freed.
    if (!c || api_->has_error(c)) {
        if (c) api_->disconnect(c);
        return;
    }
    connection_ = c;
    const char name[] = "CLIPBOARD";
    // The 0 asks the server to create the atom when it does not exist yet. The reply is null on
    // failure, in which case atom_ keeps its earlier value and free does nothing.
    xcb_intern_atom_reply_t* reply =
        api_->intern_atom_reply(c, api_->intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (reply) atom_ = reply->atom;
    std::free(reply);
}

ClipboardOwner::~ClipboardOwner() {
    if (connection_) api_->disconnect(static_cast<xcb_connection_t*>(connection_));
}

// Gives 0 when nobody owns the selection, and also when there is no usable connection or the
// request fails.
std::uint32_t ClipboardOwner::owner() {
    if (!valid()) return 0;
    auto* c = static_cast<xcb_connection_t*>(connection_);
    xcb_get_selection_owner_reply_t* reply =
        api_->get_selection_owner_reply(c, api_->get_selection_owner(c, atom_), nullptr);
    std::uint32_t window = reply ? reply->owner : 0;
    std::free(reply);
    return window;
}

bool ClipboardOwner::wait_for_new_owner(std::uint32_t before, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the system time is changed.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    bool changed = false;
    auto* c = static_cast<xcb_connection_t*>(connection_);
    for (;;) {
        std::uint32_t now = owner();
        // The display is gone, and with it any selection.
        if (!valid() || api_->has_error(c)) return false;
        // An owner that leaves shows as none for a moment, so a new owner that was given the same
        // id as the one before still counts as a change.
        changed = changed || now != before;
        // With before at 5, the readings 5, 0, 5 succeed on the third: the 0 set changed, and it
        // stays set. With before at 0, the first window seen is enough.
        if (now != 0 && changed) return true;
        // Tested after the query, so a limit of zero still looks once.
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, so a quick change is seen early and a
        // long wait costs few requests.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace brenmar::actions::x_selection
