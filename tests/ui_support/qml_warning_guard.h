#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace quorel::test::ui {

// True for a warning (or worse) that names one of our own QML documents: the application
// module's files under qrc:/qt/qml/Quorel/ and a test's own host document (loaded at qrc:/).
// Qt's own documents and messages without such a location are not ours.
bool isOwnQmlWarning(QtMsgType type, const char* file, const QString& message);

// Fails the running test on every warning of ours: a binding that cannot assign, a property that
// does not exist, a type error, a binding loop. Every message still reaches the previous handler.
// Installed once per process by UiApplication; warnings outside a test are kept and reported by
// ownWarningsOutsideTests().
void installQmlWarningGuard();
std::vector<std::string> ownWarningsOutsideTests();

// While it lives, warnings of ours that contain `fragment` pass and are counted: for a test
// that provokes one on purpose (rich text fetching an address that then closes).
class AllowedQmlWarning {
public:
    explicit AllowedQmlWarning(QString fragment);
    ~AllowedQmlWarning();
    AllowedQmlWarning(const AllowedQmlWarning&) = delete;
    AllowedQmlWarning& operator=(const AllowedQmlWarning&) = delete;
    int seen() const;

private:
    friend bool allowedByScope(const QString& message);
    QString fragment_;
    int seen_ = 0;
};

} // namespace quorel::test::ui
