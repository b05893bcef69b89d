/*
 * Maps each start-up step to the readable label used when reporting which step failed.
 */
#include "startup_step.h"

namespace quorel::main {

const char* startupStepName(StartupStep step) {
    switch (step) {
    case StartupStep::dataFolder:
        return "data folder";
    case StartupStep::repository:
        return "repository";
    case StartupStep::platform:
        return "platform client";
    case StartupStep::library:
        return "library";
    case StartupStep::identity:
        return "device identity";
    case StartupStep::preview:
        return "preview";
    case StartupStep::session:
        return "session";
    case StartupStep::output:
        return "output restore";
    case StartupStep::listeners:
        return "listeners";
    case StartupStep::mounted:
        return "mounted check";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, since
    // every listed step returns inside the switch.
    return "unknown";
}

} // namespace quorel::main
