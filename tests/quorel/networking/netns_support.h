/*
 * Builds two network namespaces joined by a veth pair with the ip tool, and runs processes inside
 * them under "ip netns exec". NamespacePair does all setup in its constructor; if any step fails
 * it keeps the reason and reports ok() false so a test can skip, and its destructor deletes both
 * namespaces. NamespaceProcess merges a process's stdout and stderr and adds to its saved output
 * each time output() is read. Tests declare the pair before its processes, so the processes are
 * stopped before the namespaces are deleted.
 */
#pragma once

// Two network namespaces joined by a veth pair, made for one test and removed after it.
// Addresses (10.213.x.1 and .2/24) exist only inside the namespaces.

#include "test_support.h"

#include <QProcess>
#include <string>
#include <unistd.h>

namespace quorel::test {

class NamespacePair {
public:
    NamespacePair() {
        // pid modulo 100000 keeps names apart between test processes; "qra" plus at most five
        // digits stays within the interface name limit. For pid 12345 the tag is "12345" and the
        // subnet is 10.213.146, since 12345 % 200 + 1 = 146.
        const std::string tag = std::to_string(getpid() % 100000);
        a_ = "qr-a-" + tag;
        b_ = "qr-b-" + tag;
        const std::string va = "qra" + tag;
        const std::string vb = "qrb" + tag;
        const std::string net = "10.213." + std::to_string(getpid() % 200 + 1) + ".";
        addressA_ = net + "1";
        addressB_ = net + "2";
        // Without root or iproute2 nothing is made and ok() stays false.
        if (geteuid() != 0 || !haveProgram("ip")) {
            why_ = "needs root and iproute2";
            return;
        }
        // The veth pair is made in the current namespace and each end is then moved into its own
        // namespace. Addresses are added before the links are brought up.
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", a_},
            {"ip", "netns", "add", b_},
            {"ip", "link", "add", va, "type", "veth", "peer", "name", vb},
            {"ip", "link", "set", va, "netns", a_},
            {"ip", "link", "set", vb, "netns", b_},
            {"ip", "-n", a_, "addr", "add", addressA_ + "/24", "dev", va},
            {"ip", "-n", b_, "addr", "add", addressB_ + "/24", "dev", vb},
            {"ip", "-n", a_, "link", "set", "lo", "up"},
            {"ip", "-n", b_, "link", "set", "lo", "up"},
            {"ip", "-n", a_, "link", "set", va, "up"},
            {"ip", "-n", b_, "link", "set", vb, "up"},
        };
        for (const auto& step : steps) {
            const CommandResult r = runCommand(step);
            // Setup stops at the first failing step; whatever was made is removed by the
            // destructor.
            if (r.exitCode != 0) {
                why_ = "cannot make network namespaces: " + r.output;
                return;
            }
        }
        ok_ = true;
    }
    ~NamespacePair() {
        // Deleting a namespace removes its end of the veth pair and with it the other end.
        runCommand({"ip", "netns", "del", a_});
        runCommand({"ip", "netns", "del", b_});
    }
    // A copy would delete the same namespaces twice.
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    const std::string& addressA() const { return addressA_; }
    const std::string& addressB() const { return addressB_; }

private:
    bool ok_ = false;
    std::string why_;
    std::string a_, b_, addressA_, addressB_;
};

// A process run inside a namespace, reading its output line by line.
class NamespaceProcess {
public:
    NamespaceProcess(const std::string& ns, const QStringList& command,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The command runs as arguments of "ip netns exec <namespace>".
        process_.start(QStringLiteral("ip"),
                       QStringList{"netns", "exec", QString::fromStdString(ns)} + command);
        process_.waitForStarted(5000);
    }
    ~NamespaceProcess() { stop(); }
    // Asks the process to end first and kills it only if it has not finished within 3 s.
    void stop() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // Adds the newline the peer's line reader needs and waits up to 1 s for the bytes to go out.
    void write(const QByteArray& line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(1000);
    }
    // Everything printed so far.
    const QByteArray& output() {
        // readAll drains what the process has printed so far, so each read is kept here to return
        // the whole output.
        output_ += process_.readAll();
        return output_;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QByteArray output_;
};

} // namespace quorel::test
