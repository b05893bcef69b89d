/*
 * Installs a process-wide Qt message handler that sorts messages by location. Warnings naming the
 * application's QML module or a test's host document fail the running test, or are kept when no
 * test runs, unless a live AllowedQmlWarning fragment matches. One mutex guards the kept texts,
 * the allowance list and its counters. Each message is then passed on to the previously installed
 * handler.
 */
#include "qml_warning_guard.h"

#include <QMutex>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorel::test::ui {

namespace {

QtMessageHandler previousHandler = nullptr;
QMutex outsideMutex;
std::vector<std::string> outside;
std::vector<AllowedQmlWarning*> allowances;

bool namesOurDocument(const QString& location) {
    // Matches qrc:/qt/qml/Quorel/ at the start, or qrc:/ alone or followed by a colon and a digit.
    // So qrc:/:3:5 matches, and qrc:/qt-project.org/... does not.
    static const QRegularExpression ours(QStringLiteral(R"(^(qrc:/qt/qml/Quorel/|qrc:/(:\d|$)))"));
    return ours.match(location).hasMatch();
}

} // namespace

// The first allowance whose fragment occurs in the message claims it and counts it; later
// allowances are not counted for the same message.
bool allowedByScope(const QString& message) {
    QMutexLocker lock(&outsideMutex);
    for (AllowedQmlWarning* allowance : allowances) {
        if (message.contains(allowance->fragment_)) {
            ++allowance->seen_;
            return true;
        }
    }
    return false;
}

namespace {

void guard(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isOwnQmlWarning(type, context.file, message) && !allowedByScope(message)) {
        const std::string text = message.toStdString();
        // ADD_FAILURE needs a running test; outside one, the text is kept for
        // ownWarningsOutsideTests().
        if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
            ADD_FAILURE() << "warning from our QML: " << text;
        } else {
            QMutexLocker lock(&outsideMutex);
            outside.push_back(text);
        }
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

} // namespace

bool isOwnQmlWarning(QtMsgType type, const char* file, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return false;
    }
    if (file != nullptr && namesOurDocument(QString::fromUtf8(file))) {
        return true;
    }
    // The engine puts the document's location in front of the text.
    return namesOurDocument(message.trimmed());
}

void installQmlWarningGuard() {
    // A second install would get guard itself back as the previous handler, and it would then call
    // itself for each message.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    previousHandler = qInstallMessageHandler(guard);
}

std::vector<std::string> ownWarningsOutsideTests() {
    QMutexLocker lock(&outsideMutex);
    return outside;
}

AllowedQmlWarning::AllowedQmlWarning(QString fragment) : fragment_(std::move(fragment)) {
    QMutexLocker lock(&outsideMutex);
    allowances.push_back(this);
}

AllowedQmlWarning::~AllowedQmlWarning() {
    QMutexLocker lock(&outsideMutex);
    std::erase(allowances, this);
}

int AllowedQmlWarning::seen() const {
    QMutexLocker lock(&outsideMutex);
    return seen_;
}

} // namespace quorel::test::ui
