#include "platform/detached_process.h"

#include "support/coroutine_runner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace penlow;

namespace {

// From here on each of `calls` fails with ENOSYS for the calling thread and
// every process it starts, as where the kernel lacks it. The rest of the
// test program is untouched.
bool without(const std::vector<unsigned>& calls) {
    const auto count = static_cast<unsigned char>(calls.size());
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    // Each match jumps past the ones after it and the allowing return.
    for (unsigned char i = 0; i < count; ++i)
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i],
                                  static_cast<unsigned char>(count - i), 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The process's descriptor limits, back as they were when it goes.
class DescriptorLimits {
public:
    DescriptorLimits() { ::getrlimit(RLIMIT_NOFILE, &m_before); }
    ~DescriptorLimits() { ::setrlimit(RLIMIT_NOFILE, &m_before); }

    /// Both limits as high as the kernel lets this process set them, up to
    /// its default ceiling on descriptor numbers (past the hard limit only
    /// as root); the soft limit reached.
    rlim_t raise() {
        for (const rlim_t to : {rlim_t(1) << 20, m_before.rlim_max}) {
            const rlimit high{to, to};
            if (::setrlimit(RLIMIT_NOFILE, &high) == 0)
                return to;
        }
        return m_before.rlim_cur;
    }
    bool lowerSoft(rlim_t to) {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        now.rlim_cur = to;
        return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
    }

private:
    rlimit m_before{};
};

// How many descriptors beyond the standard three a program launched from a
// thread where `failing` calls fail inherits; -1 when that is not known.
int inheritedByALaunch(const std::vector<unsigned>& failing) {
    QTemporaryDir temporary;
    const QString record = temporary.filePath(QStringLiteral("record.json"));
    qputenv("PENLOW_FAKE_SIBLING_RECORD", QFile::encodeName(record));
    bool filtered = false;
    std::exception_ptr error;
    std::thread launcher([&] {
        filtered = without(failing);
        for (const unsigned call : failing)
            filtered = filtered && ::syscall(call, -1, 0, 0) == -1 && errno == ENOSYS;
        try {
            startDetachedProcess(QStringLiteral(PENLOW_FAKE_SIBLING), {}, temporary.path());
        } catch (...) {
            error = std::current_exception();
        }
    });
    launcher.join();
    qunsetenv("PENLOW_FAKE_SIBLING_RECORD");
    EXPECT_TRUE(filtered) << "seccomp is not available here, or did not take";
    EXPECT_FALSE(error);
    if (!filtered || error || !test::spinUntil([&] { return QFile::exists(record); }))
        return -1;
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QJsonDocument::fromJson(file.readAll())
        .object()[QStringLiteral("descriptors")]
        .toInt(-1);
}

// Without close_range (before Linux 5.11) a launch marks each descriptor
// itself; one left inheritable, as a library might, must not reach the
// program wherever it is.
TEST(DetachedProcessTest, WithoutCloseRangeNoDescriptorReachesTheProgramAllTheSame) {
    struct Case {
        const char* what;
        // 0: as high as the raised limit allows, up to 100000.
        int at;
        // The soft limit once the descriptor is open; 0: as high as it goes.
        rlim_t softLimit;
        // Where /proc cannot be listed the launch falls back on every
        // possible descriptor, up to a ceiling.
        std::vector<unsigned> failing;
    };
    const Case cases[] = {
        {"as in a busy program", 200, 0, {__NR_close_range}},
        {"under a soft limit as high as it goes", 0, 0, {__NR_close_range}},
        {"past a soft limit lowered since it was opened", 0, 1024, {__NR_close_range}},
        {"with /proc unlisted", 0, 0, {__NR_close_range, __NR_getdents64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorLimits limits;
        const rlim_t limit = limits.raise();
        const int at = c.at ? c.at : int(std::min<rlim_t>(limit - 1, 100000));
        if (!c.at && at <= 1024)
            GTEST_SKIP() << "the descriptor limit is " << limit << ", too low to open one high";
        const int null = ::open("/dev/null", O_RDONLY);
        ASSERT_EQ(::dup2(null, at), at);
        ::close(null);
        if (c.softLimit) {
            ASSERT_TRUE(limits.lowerSoft(c.softLimit));
        }
        EXPECT_EQ(inheritedByALaunch(c.failing), 0) << "descriptor " << at;
        ::close(at);
    }
}

} // namespace
