// Exception classes of the system: one base carrying a UTF-8 message, the rest derived from it.
#pragma once

#include <stdexcept>
#include <string>

namespace belvora {

// The system's general error type; every failure shown to the user is one of these.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A value that does not fit the field it is stored in (a drawn number outside 0..255).
class NumberRangeError : public Error {
public:
    NumberRangeError();
};

} // namespace belvora
