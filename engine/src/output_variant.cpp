#include "simulated_output.h"

namespace quorel::engine {

// The test variant of the library is compiled with QUOREL_AUDIO_SIMULATED_OUTPUT=1.
bool simulatedOutputByDefault() {
#if defined(QUOREL_AUDIO_SIMULATED_OUTPUT) && QUOREL_AUDIO_SIMULATED_OUTPUT
    return true;
#else
    return false;
#endif
}

} // namespace quorel::engine
