// The no-replace rename on file systems that lack it: a child process whose renameat2 (and,
// where asked, linkat) answers a chosen error through a seccomp filter, as such a file system
// would.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data/durable_file.h"
#include "test_support.h"

namespace quorel::data {
namespace {

namespace fs = std::filesystem;
using quorel::test::readBytes;
using quorel::test::TempDir;
using quorel::test::writeBytes;

constexpr int kAllow = 0;

// Makes renameat2 answer `renameError` and link/linkat `linkError` (kAllow: run as usual) in
// this process and its future threads. Answers false when the filter cannot be installed.
bool failCalls(int renameError, int linkError) {
    const auto answer = [](int error) {
        return error == kAllow ? SECCOMP_RET_ALLOW
                               : SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xffff);
    };
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(renameError)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(linkError)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(linkError)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// renameNoReplace(from, to) in a child under the filter: "moved", or the failure's text.
std::string renameInChild(const fs::path& from, const fs::path& to, int renameError,
                          int linkError) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string outcome;
        if (!failCalls(renameError, linkError)) {
            outcome = std::string("no seccomp filter: ") + std::strerror(errno);
        } else {
            try {
                renameNoReplace(from, to);
                outcome = "moved";
            } catch (const std::exception& failure) {
                outcome = failure.what();
            }
        }
        (void)!::write(pipe[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string outcome;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
        outcome.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

TEST(RenameNoReplace, FallsBackToALinkOnlyWhereTheFileSystemLacksNoReplaceRename) {
    const std::string unsupported =
        "数据文件夹所在的文件系统不受支持：它既不能不覆盖地重命名文件，也不能建立硬链接。";
    struct Case {
        const char* what;
        int renameError;
        int linkError;
        bool targetExists;
        std::string outcome; // "moved" or a part of the failure's text
    };
    const Case cases[] = {
        {"no-replace rename works", kAllow, EPERM, false, "moved"},
        {"it refuses an existing target", kAllow, kAllow, true, "File exists"},
        {"EINVAL: a link takes its place", EINVAL, kAllow, false, "moved"},
        {"EINVAL: the link refuses an existing target", EINVAL, kAllow, true, "File exists"},
        {"EINVAL and no links (EPERM)", EINVAL, EPERM, false, unsupported},
        {"EINVAL and no links (EOPNOTSUPP)", EINVAL, EOPNOTSUPP, false, unsupported},
        {"EINVAL and no links (EXDEV)", EINVAL, EXDEV, false, unsupported},
        {"EINVAL and a link that fails otherwise", EINVAL, EIO, false, "Input/output error"},
        {"another rename error is not worked around", EACCES, kAllow, false, "Permission denied"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path from = dir.path() / "part";
        const fs::path to = dir.path() / "placed";
        writeBytes(from.string(), {1, 2, 3});
        if (c.targetExists) {
            writeBytes(to.string(), {9});
        }
        const std::string outcome = renameInChild(from, to, c.renameError, c.linkError);
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.what << ": " << outcome;
        if (c.outcome == "moved") {
            EXPECT_FALSE(fs::exists(from)) << c.what;
            EXPECT_EQ(readBytes(to.string()), (std::vector<unsigned char>{1, 2, 3})) << c.what;
            EXPECT_EQ(fs::hard_link_count(to), 1u) << c.what;
            continue;
        }
        // Nothing is replaced and nothing is lost.
        EXPECT_EQ(readBytes(from.string()), (std::vector<unsigned char>{1, 2, 3})) << c.what;
        if (c.targetExists) {
            EXPECT_EQ(readBytes(to.string()), std::vector<unsigned char>{9}) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(to)) << c.what;
        }
    }
}

} // namespace
} // namespace quorel::data
