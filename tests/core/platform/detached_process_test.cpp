#include "platform/detached_process.h"

#include "support/coroutine_runner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace penlow;

namespace {

// From here on close_range fails with ENOSYS for the calling thread and
// every process it starts, as on a kernel before 5.11. The rest of the test
// program is untouched.
bool withoutCloseRange() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(DetachedProcessTest, WithoutCloseRangeNoDescriptorReachesTheProgramAllTheSame) {
    QTemporaryDir temporary;
    const QString record = temporary.filePath(QStringLiteral("record.json"));
    qputenv("PENLOW_FAKE_SIBLING_RECORD", QFile::encodeName(record));
    // Left inheritable, as a library might; high, as in a busy program.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(leaked, 200);

    bool filtered = false;
    int probe = 0;
    std::exception_ptr error;
    std::thread launcher([&] {
        filtered = withoutCloseRange();
        probe = ::syscall(__NR_close_range, 100000, 100000, 0) == 0 ? 0 : errno;
        try {
            startDetachedProcess(QStringLiteral(PENLOW_FAKE_SIBLING), {}, temporary.path());
        } catch (...) {
            error = std::current_exception();
        }
    });
    launcher.join();
    qunsetenv("PENLOW_FAKE_SIBLING_RECORD");
    ASSERT_TRUE(filtered) << "seccomp is not available here";
    ASSERT_EQ(probe, ENOSYS);
    ASSERT_FALSE(error);

    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(record); }));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject started = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(started[QStringLiteral("descriptors")].toInt(-1), 0);
    ::close(leaked);
}

} // namespace
