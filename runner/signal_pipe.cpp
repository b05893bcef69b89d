/*
 * Routes SIGTERM, SIGINT and SIGHUP through a non-blocking pipe. The handler writes the signal
 * number as one byte, and a QSocketNotifier on the read end calls drain on the event loop, which
 * emits received once per byte. The state is file-level so that the handler can reach it.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorel::runner {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_count{0};
std::atomic<bool> g_closing{false};

void onSignal(int signalNumber) {
    // fetch_add returns the old count, so the first signal sees 0 and writes its byte, the second
    // sees 1 and exits, and so does any signal after markClosing.
    if (g_count.fetch_add(1) >= 1 || g_closing.load()) {
        _exit(1);
    }
    // errno is saved and restored because write inside a handler may change it under the
    // interrupted code.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ok_ = true;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        // ok_ stays true only if all three installs succeed, and each install is still attempted
        // after a failure.
        ok_ = sigaction(signalNumber, &action, nullptr) == 0 && ok_;
    }
}

SignalPipe::~SignalPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    notifier_.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void SignalPipe::markClosing() {
    g_closing.store(true);
}

void SignalPipe::drain() {
    unsigned char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1) {
        emit received(byte);
    }
}

} // namespace quorel::runner
