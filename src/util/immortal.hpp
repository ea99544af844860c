#pragma once

// The lifetime of process-wide state. Every object of this kind is built on first use (safe
// against concurrent first uses) and never destroyed: no destructor of ours runs while the
// process exits, so a thread that still reaches the object then (the window's GTK thread, say)
// finds it whole. The threads that use libcurl and OpenSSL are ended before main returns, by
// their owners (see the Threads section in src/net/README.md); the objects they used stay.

namespace brenmar::util {

// The one instance of T in the process.
template <class T> T& immortal() {
    static T* const instance = new T();
    return *instance;
}

} // namespace brenmar::util
