// Long lists of the screens, offscreen with the real controllers and page QML: first frames
// against a small library, scrolling against a one-rectangle delegate, filter latency and the
// UI cost of progress ticks; the scan page's batches, order switches and keystrokes. The last
// line gives the ratios. Optional arguments: runs, then one section ("library" or "scan").

#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "app/application_look.h"
#include "ui_application.h"
#include "ui_lists_support.h"

int main(int argc, char** argv) {
    quorel::test::ui::UiApplication application(argc, argv);
    quorel::app::installApplicationLook();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    quorel::bench::ui::Ratios ratios;
    // Optional second argument: one section only ("library" or "scan").
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "library") {
        quorel::bench::ui::libraryLists(ratios, runs);
    }
    if (only.empty() || only == "scan") {
        quorel::bench::ui::scanLists(ratios, runs);
    }
    std::string line;
    for (const auto& part : ratios.parts) {
        line += (line.empty() ? "" : " ") + part;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
