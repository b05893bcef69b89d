// Hashing a 1 GiB file the way the imports do (SHA-256 through OpenSSL EVP on the library's file
// pool) against `openssl dgst -sha256` on the same file, alternating, 7 runs each; every run's
// digest must equal the reference's before its time counts.

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_support.h"
#include "data/file_work_pool.h"
#include "data/import_file_steps.h"

using namespace quorel::bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const std::string file = temp.filePath("one-gib.bin").toStdString();
    writeRandomFile(file, 1ULL << 30);
    const QStringList args = {"dgst", "-sha256", "-r", QString::fromStdString(file)};
    const std::string expected = run("openssl", args).substr(0, 64);
    std::vector<double> ours;
    std::vector<double> theirs;
    constexpr int kRuns = 7;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        const auto hashed = await(quorel::data::onFilePool(
            [file] { return quorel::data::hashFileAt(file, true, [] { return false; }); }));
        const double mine = millisSince(start);
        start = Clock::now();
        const std::string reference = run("openssl", args).substr(0, 64);
        const double ref = millisSince(start);
        if (hashed.hash != expected || reference != expected) {
            fail("digests differ: " + hashed.hash + " " + reference);
        }
        ours.push_back(mine);
        theirs.push_back(ref);
        std::printf("run %d: ours %.1f ms, openssl %.1f ms\n", i + 1, mine, ref);
    }
    report("SHA-256 of 1 GiB", ours, "openssl dgst -sha256", theirs, "<= 1.1");
    return 0;
}
