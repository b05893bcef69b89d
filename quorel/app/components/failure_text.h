#pragma once

#include "app/app_export.h"

#include <exception>

#include <QString>

namespace quorel::app {

// The text form of a failure: what() of a std::exception (our failures already read
// "Kind: message"), "Exception" for anything else.
QUOREL_APP_EXPORT QString failureText(const std::exception_ptr& failure);

// Removes a leading "Exception:", "StateError:" or "Bad state:" and the white space after it;
// only at the very start, case-sensitive. Any other text is returned unchanged.
QUOREL_APP_EXPORT QString stripFailurePrefix(const QString& text);

} // namespace quorel::app
