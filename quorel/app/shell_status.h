#pragma once
// The shell's texts that follow the session: the header's status, this device's role and the
// banner. Pure, so the tables are tested without a window.
#include "app_export.h"
#include "shared/group_models.h"

#include <QString>
#include <optional>

namespace quorel::app {

QUOREL_APP_EXPORT QString shellStatusText(SessionPhase phase, bool awaitingAcceptance,
                                          bool masterSelectionRequired);
// A spinner instead of the dot.
QUOREL_APP_EXPORT bool shellStatusBusy(SessionPhase phase, bool awaitingAcceptance);
QUOREL_APP_EXPORT QString shellRoleText(bool isMaster, bool masterSelectionRequired,
                                        bool inGroup);

struct BannerContent {
    QString kind; // "", "error" or "notice"
    QString text;
};
// The error wins over the notice.
QUOREL_APP_EXPORT BannerContent shellBanner(const std::optional<QString>& error,
                                            const std::optional<QString>& notice);

} // namespace quorel::app
