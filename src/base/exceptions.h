#pragma once
// The exception family of the core: every failure that a caller may decide on
// derives from Exception, whose what() is the message.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A text that is not a valid number (integer conversion, hexadecimal digits).
class EConvertError : public Exception {
    using Exception::Exception;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
    using Exception::Exception;
};

// Misuse of a cipher object ("Invalid key size", "Cipher not initialized").
class ECipherError : public Exception {
    using Exception::Exception;
};

// A settings file that cannot be written ("Unable to write to %s").
class EIniFileException : public Exception {
    using Exception::Exception;
};

// The start-at-login registration could not be written.
class ERegistryException : public Exception {
    using Exception::Exception;
};
