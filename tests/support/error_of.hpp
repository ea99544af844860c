#pragma once

#include "errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenmar::test {

// The message of the InstallerError that f throws; fails the test when it throws none.
template <typename F> std::string error_of(F&& f) {
    try {
        f();
    } catch (const InstallerError& e) {
        return e.message;
    }
    ADD_FAILURE() << "no InstallerError";
    return {};
}

// The InstallerError that f throws; fails the test when it throws none.
template <typename F> InstallerError thrown_by(F&& f) {
    try {
        f();
    } catch (const InstallerError& e) {
        return e;
    }
    ADD_FAILURE() << "no InstallerError";
    return InstallerError("");
}

} // namespace brenmar::test
