#pragma once

#include <exception>

#include <QString>

namespace quorel::app {

// The text form of a failure: what() of a std::exception (our failures already read
// "Kind: message"), "Exception" for anything else.
QString failureText(const std::exception_ptr& failure);

// Removes a leading "Exception:", "StateError:" or "Bad state:" and the white space after it;
// only at the very start, case-sensitive. Any other text is returned unchanged.
QString stripFailurePrefix(const QString& text);

} // namespace quorel::app
