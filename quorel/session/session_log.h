/*
 * Declares sessionLog, the category both session sources log warnings to.
 */
#pragma once

#include <QLoggingCategory>

namespace quorel::session {

Q_DECLARE_LOGGING_CATEGORY(sessionLog)

} // namespace quorel::session
