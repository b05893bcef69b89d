#include "app/components/qml_boundary.h"

namespace quorel::app {
Q_LOGGING_CATEGORY(lcQmlBoundary, "quorel.qml")
}
