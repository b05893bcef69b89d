#pragma once

// WAV encodings the engine leaves to the platform's decoder.

namespace quorel::engine {

// True for a WAV file (RIFF, RIFX, RF64 or Wave64) whose samples are MS-ADPCM coded.
// miniaudio's MS-ADPCM decoder indexes its coefficient tables with each block's predictor byte
// unchecked, so a crafted block reads past them; such files are refused like any other format
// the engine cannot decode, and go to the plug-in's extraction instead.
bool isMsAdpcmWav(const char* path);

} // namespace quorel::engine
