// Random and truncated bytes never crash the probe; run under the sanitizer builds in CI.
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace quorel::test;

namespace {

std::string probeText(const std::string& path, int verify) {
    char* doc = qr_probe(path.c_str(), verify);
    EXPECT_NE(doc, nullptr);
    std::string text = doc != nullptr ? doc : "";
    qr_free(doc);
    return text;
}

// Valid-looking starts give the decoders something to chew on before the bytes turn random.
std::vector<std::vector<unsigned char>> seeds(TempDir& dir) {
    std::vector<std::vector<unsigned char>> out;
    const auto wav = dir.file("seed.wav");
    writeWav16(wav, 48000, 2, sineTone(48000, 2, 2000));
    out.push_back(readBytes(wav));
    if (haveProgram("flac")) {
        const auto flac = dir.file("seed.flac");
        if (runCommand({"flac", "-s", "-f", "-o", flac, wav}).exitCode == 0) {
            out.push_back(readBytes(flac));
        }
    }
    if (haveProgram("ffmpeg")) {
        const auto mp3 = dir.file("seed.mp3");
        if (runCommand({"ffmpeg", "-v", "error", "-y", "-i", wav, mp3}).exitCode == 0) {
            out.push_back(readBytes(mp3));
        }
    }
    return out;
}

TEST(ProbeFuzz, RandomTruncatedAndMutatedBytes) {
    TempDir dir;
    std::mt19937 random(20261215);
    const auto seedFiles = seeds(dir);
    const auto path = dir.file("fuzz.bin");
    int documents = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> bytes;
        const auto& seed = seedFiles[static_cast<size_t>(round) % seedFiles.size()];
        switch (round % 3) {
        case 0: { // truncated
            bytes.assign(seed.begin(),
                         seed.begin() + static_cast<long>(random() % (seed.size() + 1)));
            break;
        }
        case 1: { // mutated
            bytes = seed;
            const int flips = 1 + static_cast<int>(random() % 16);
            for (int i = 0; i < flips; ++i) {
                bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
            }
            break;
        }
        default: { // random, sometimes behind a real magic
            bytes.resize(random() % 4096);
            for (auto& b : bytes) {
                b = static_cast<unsigned char>(random());
            }
            static const char* magics[] = {"fLaC", "RIFF", "ID3", ""};
            const std::string magic = magics[random() % 4];
            for (size_t i = 0; i < magic.size() && i < bytes.size(); ++i) {
                bytes[i] = static_cast<unsigned char>(magic[i]);
            }
        }
        }
        writeBytes(path, bytes);
        const auto doc = probeText(path, static_cast<int>(round & 1));
        ASSERT_FALSE(doc.empty());
        EXPECT_EQ(doc.front(), '{');
        EXPECT_EQ(doc.back(), '}');
        ++documents;
    }
    EXPECT_EQ(documents, 300);
}

} // namespace
