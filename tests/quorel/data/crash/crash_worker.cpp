// A library pipeline run to its end in a process of its own, for the crash tests to kill at any
// moment: quorel_crash_worker <pick|scanned|convert> <data folder> <source file>...
// Exits 0 when the run finished, 2 on bad arguments, 3 when a step failed; prints the notice
// and the error lines of a scanned import.

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTimer>

#include "data/file_work_pool.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/system_media_scan_source.h"
#include "media_scan_channel.h"
#include "quorel_toolkit/binary_messenger.h"

namespace {

using namespace quorel::data;

// Inspection is not under test here: every original reads as a WAV that needs converting.
class FixedBackend : public MediaBackend {
public:
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        co_return AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

QCoro::Task<int> run(std::string mode, std::string folder, std::vector<std::string> sources) {
    auto opening = LibraryRepository::open(folder);
    std::unique_ptr<LibraryRepository> repository = co_await std::move(opening);
    FixedBackend backend;
    LibraryController controller(backend, *repository);
    auto starting = controller.initialize();
    co_await std::move(starting);
    int code = 0;
    if (mode == "pick") {
        std::vector<LibraryController::PickedFile> files;
        for (const auto& source : sources) {
            files.push_back({source.substr(source.rfind('/') + 1), source});
        }
        auto importing = controller.importFiles(files);
        co_await std::move(importing);
        code = controller.items().size() == sources.size() ? 0 : 3;
    } else if (mode == "scanned") {
        // Only copies go through the source; no plug-in answers on this bus.
        quorel::toolkit::MessageBus bus;
        quorel::MediaScanChannel channel(bus.appMessenger());
        auto source = std::make_shared<SystemMediaScanSource>(channel);
        std::vector<MediaScanEntry> entries;
        for (const auto& path : sources) {
            auto describing = MediaScanEntry::fromFile(path);
            entries.push_back(co_await std::move(describing));
        }
        auto importing = controller.importScanned(entries, source, std::nullopt);
        const MediaImportResult result = co_await std::move(importing);
        for (const auto& error : result.errors) {
            std::cout << "error: " << error << "\n";
        }
        code = result.imported + result.duplicates == static_cast<int64_t>(sources.size()) ? 0 : 3;
    } else {
        code = 2;
    }
    std::cout << "notice: " << controller.notice().toStdString() << std::endl;
    auto closing = controller.close();
    co_await std::move(closing);
    repository->close();
    co_return code;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // One file worker that never expires: strace counts each thread's system calls apart, so
    // the step a test kills at must not depend on which worker took a file.
    quorel::data::fileWorkPool().setMaxThreadCount(1);
    quorel::data::fileWorkPool().setExpiryTimeout(-1);
    if (argc < 4) {
        std::cerr
            << "usage: quorel_crash_worker <pick|scanned|convert> <data folder> <source>...\n";
        return 2;
    }
    std::vector<std::string> sources(argv + 3, argv + argc);
    int code = 3;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            auto running = run(argv[1], argv[2], sources);
            code = co_await std::move(running);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            code = 3;
        }
        QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, [&] {
        auto started = wrapper();
        (void)started;
    });
    app.exec();
    return code;
}
