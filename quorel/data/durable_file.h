#pragma once

#include <filesystem>

namespace quorel::data {

// Starts writing a file's content back to the disk without waiting, so that a later syncFile
// finds most of it written. Best effort: never throws.
void startWriteback(const std::filesystem::path& file) noexcept;
// Flushes a file's content to the disk. Throws FileSystemException.
void syncFile(const std::filesystem::path& file);
// Flushes a folder's entries (names created or removed in it) to the disk.
void syncFolder(const std::filesystem::path& folder);
// Renames without ever replacing: an existing target fails with EEXIST. Where the file system
// has no no-replace rename (EINVAL), a hard link and the removal of `from` stand in for it; where
// it has no hard links either, fails with a text that names the file system as unsupported.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes `from` durable, renames it to `to` (never replacing) and makes the new name durable, so
// that a row may name `to` afterwards and find it complete after a crash.
void moveDurably(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace quorel::data
