#pragma once

// The one place that turns a failure into the text that notices and error fields show.

#include <QString>
#include <exception>

namespace quorel::session {

// A Failure gives "Kind: message", an engine failure its user-facing text alone, any other
// exception "Exception: " and its description.
QString failureText(const std::exception_ptr& failure);
QString failureText(const std::exception& failure);

} // namespace quorel::session
