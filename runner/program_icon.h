#pragma once

#include <QIcon>

namespace quorel::runner {

// The program's icon, drawn from the SVG in the program's resources at the sizes task bars and
// window switchers ask for. Needs the application object.
QIcon programIcon();

} // namespace quorel::runner
