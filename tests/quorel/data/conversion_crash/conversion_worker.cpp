// The conversion pipeline in a process of its own, for the crash tests to kill at any moment:
//   quorel_conversion_worker seed <data folder> <source>...  stores each source as an item
//   quorel_conversion_worker convert <data folder>           converts every item not ready
// Prints one line per item ("item <name> <status> <error>"); exits 0 when every item ended
// ready, 2 on bad arguments, 3 otherwise.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUuid>

#include "data/durable_file.h"
#include "data/file_work_pool.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/native_media_backend.h"
#include "quorel_audio/native_worker.h"
#include "quorel_platform.h"
#include "quorel_toolkit/binary_messenger.h"

namespace {

namespace fs = std::filesystem;
using namespace quorel::data;

// Each source becomes an item that needs converting; its original is durable before its row.
void seed(LibraryRepository& repository, const std::vector<std::string>& sources) {
    int order = 0;
    for (const auto& source : sources) {
        LibraryItem item;
        item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        item.title = fs::path(source).stem().string();
        item.originalName = fs::path(source).filename().string();
        item.originalPath =
            (repository.originals() / (item.id + fs::path(source).extension().string())).string();
        item.status = LibraryStatus::needsConversion;
        item.importedAt = {2024, 1, 1, 0, 0, 0, order++};
        const fs::path partial = repository.temporary() / (item.id + ".import-part");
        fs::copy_file(source, partial);
        moveDurably(partial, item.originalPath);
        repository.save(item);
    }
}

QCoro::Task<int> run(std::string mode, std::string folder, std::vector<std::string> sources) {
    auto opening = LibraryRepository::open(folder);
    std::unique_ptr<LibraryRepository> repository = co_await opening;
    if (mode == "seed") {
        seed(*repository, sources);
        repository->close();
        co_return 0;
    }
    quorel::toolkit::MessageBus bus; // WAV sources never need the plug-in
    quorel::QuorelPlatform platform(bus.appMessenger());
    NativeMediaBackend backend(platform);
    int code = 0;
    {
        LibraryController controller(backend, *repository);
        QCoro::Task<> starting = controller.initialize();
        co_await starting;
        for (const auto& item : controller.items()) {
            controller.requestConversion(item.id);
        }
        auto busy = [&] {
            for (const auto& item : controller.items()) {
                if (item.status == LibraryStatus::queued ||
                    item.status == LibraryStatus::converting) {
                    return true;
                }
            }
            return false;
        };
        while (busy()) {
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await pause;
        }
        for (const auto& item : controller.items()) {
            std::cout << "item " << item.originalName << " " << statusName(item.status) << " "
                      << item.error.value_or("") << "\n";
            code = item.status == LibraryStatus::ready ? code : 3;
        }
        std::cout << std::flush;
        QCoro::Task<> closing = controller.close();
        co_await closing;
        QCoro::Task<> unwind = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await unwind;
    }
    repository->close();
    co_return code;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // One file worker and one engine worker that never expire: strace counts each thread's
    // system calls apart, so the step a test kills at must not depend on which worker took a
    // file.
    for (QThreadPool* pool : {&quorel::data::fileWorkPool(), &quorel::audio::nativeWorkers()}) {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    const std::string mode = argc > 2 ? argv[1] : "";
    if ((mode != "seed" && mode != "convert") || (mode == "seed" && argc < 4)) {
        std::cerr << "usage: quorel_conversion_worker seed <data folder> <source>...\n"
                     "       quorel_conversion_worker convert <data folder>\n";
        return 2;
    }
    std::vector<std::string> sources(argv + 3, argv + argc);
    int code = 3;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<int> running = run(mode, argv[2], sources);
            code = co_await running;
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            code = 3;
        }
        QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, [&] { QCoro::Task<> started = wrapper(); });
    app.exec();
    return code;
}
