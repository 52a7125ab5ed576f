// The process services of base/sys.h: refusing crash dumps.
#include <gtest/gtest.h>

#include "base/sys.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ob {
namespace {

#if defined(_WIN32)
TEST(Sys, RefuseCoreDumpsTurnsOffTheErrorReportWindow) {
    RefuseCoreDumps();
    EXPECT_NE(GetErrorMode() & SEM_NOGPFAULTERRORBOX, 0u);
}
#else
TEST(Sys, RefuseCoreDumpsLeavesNoCoreAndNoDumpableProcess) {
    // In a child: the test process itself stays dumpable for debuggers.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A limit the process may raise again would be no refusal: the hard one is zero too.
        const rlimit some{1 << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &some);
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        RefuseCoreDumps();
        rlimit core{};
        const bool refused = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 &&
                             getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                             core.rlim_max == 0;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace ob
