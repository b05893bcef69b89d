/*
 * Keeps the current state and emits stateChanged only when the new state differs.
 */
#include "quorel_toolkit/lifecycle.h"

namespace quorel::toolkit {

void Lifecycle::setState(State state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    emit stateChanged(state);
}

} // namespace quorel::toolkit
