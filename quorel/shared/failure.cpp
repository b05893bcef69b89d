/*
 * Gives each FailureKind its name and builds Failure, whose what() text joins that name and the
 * message as "Kind: message" while message() keeps the bare text.
 */
#include "shared/failure.h"

namespace quorel {

const char* failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::TypeError:
        return "TypeError";
    case FailureKind::ArgumentError:
        return "ArgumentError";
    case FailureKind::FormatException:
        return "FormatException";
    case FailureKind::RangeError:
        return "RangeError";
    case FailureKind::SocketException:
        return "SocketException";
    case FailureKind::TimeoutException:
        return "TimeoutException";
    case FailureKind::StateError:
        return "StateError";
    }
    // Reached only for a value outside the listed enumerators.
    return "Exception";
}

Failure::Failure(FailureKind kind, const std::string& message)
    : std::runtime_error(std::string(failureKindName(kind)) + ": " + message), kind_(kind),
      message_(message) {}

} // namespace quorel
