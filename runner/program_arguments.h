#pragma once

#include <QStringList>

namespace quorel::runner {

// The arguments after the program name, each decoded as UTF-8; one that is not valid UTF-8
// becomes the empty string.
QStringList programArguments(int argc, const char* const* argv);

} // namespace quorel::runner
