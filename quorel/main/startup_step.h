#pragma once
// The start-up's steps, in the order they run; named in the failure log.
#include "app/app_export.h"

namespace quorel::main {

enum class StartupStep {
    dataFolder,
    repository,
    platform,
    library,
    identity,
    preview,
    session,
    output,
    listeners,
    mounted,
};

QUOREL_APP_EXPORT const char* startupStepName(StartupStep step);

} // namespace quorel::main
