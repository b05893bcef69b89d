#pragma once

// A failure inside the application: a kind and a message. Its text form is "Kind: message".

#include <stdexcept>
#include <string>

namespace quorel {

enum class FailureKind {
    TypeError,        // a value of the wrong type (JSON conversions)
    ArgumentError,    // a value of the right type that is not allowed
    FormatException,  // malformed bytes (DNS packets, names)
    RangeError,       // an index outside its bounds
    SocketException,  // binding, lookup and connection failures
    TimeoutException, // an operation that did not finish in time
    StateError,       // an operation in the wrong state
};

const char* failureKindName(FailureKind kind);

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, const std::string& message);
    FailureKind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    FailureKind kind_;
    std::string message_;
};

} // namespace quorel
