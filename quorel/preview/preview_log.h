#pragma once

// Clean-up failures of the preview are only written to the debug log.

#include <exception>
#include <string>

namespace quorel::preview {

// The failure's text form: its kind, a colon, a blank and its message.
std::string failureText(const std::exception_ptr& failure);

// Writes `prefix` followed by the failure's text form to the debug log.
void logPreviewFailure(const char* prefix, const std::exception_ptr& failure);

} // namespace quorel::preview
