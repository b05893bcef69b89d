#pragma once

// The settings page's world: a real session controller on loopback (scripted audio port and
// in-memory discovery bus), a real repository in a temporary folder, preferences over it and a
// message host.

#include <memory>
#include <string>

#include "app/components/transient_messages.h"
#include "app/theme/preferences.h"
#include "data/library_repository.h"
#include "data/library_test_support.h"
#include "features/settings/settings_inputs.h"
#include "session_test_support.h"
#include "test_support.h"

namespace quorel::features::settings::test {

using namespace quorel::test;

struct SettingsWorld {
    MulticastBus bus;
    TempDir folder;
    std::unique_ptr<data::LibraryRepository> repository;
    std::unique_ptr<Device> device;
    std::unique_ptr<app::Preferences> preferences;

    explicit SettingsWorld(const QString& name = QString::fromUtf8("书房电脑")) {
        repository = awaitTask(data::LibraryRepository::open(folder.path()));
        device = std::make_unique<Device>(bus, QStringLiteral("device-settings"), name);
        runTask((*device)->initialize());
        preferences = std::make_unique<app::Preferences>(*repository);
    }
    ~SettingsWorld() {
        preferences.reset();
        device.reset();
        if (repository) {
            repository->close();
        }
    }

    SettingsInputs inputs() { return {device->session.get(), repository.get(), preferences.get()}; }
    session::SessionController& session() { return **device; }
    std::optional<std::string> stored(const char* key) { return repository->setting(key); }

    // A real write failure: the database refuses every change of the settings table.
    void refuseSettingWrites() {
        const auto result = runCommand({"sqlite3", repository->databaseFile().string(),
                                        "CREATE TRIGGER no_insert BEFORE INSERT ON settings "
                                        "BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                                        "CREATE TRIGGER no_update BEFORE UPDATE ON settings "
                                        "BEGIN SELECT RAISE(FAIL, 'refused'); END;"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
};

} // namespace quorel::features::settings::test
