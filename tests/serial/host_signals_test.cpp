// The real host's signal set-up, as a write beyond the file-size limit meets
// it: the write fails (EFBIG), and the program goes on to handle that.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/host.h"

namespace {

TEST(HostSignals, AWriteBeyondTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
    char path[] = "/tmp/qsobench-fsize-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);  // as a login shell starts the program
        host_prepare();
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string bytes(20, 'x');
        const ssize_t first = write(fd, bytes.data(), bytes.size());  // the 10 that fit
        const ssize_t second = write(fd, bytes.data(), bytes.size());
        _exit(first == 10 && second == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    unlink(path);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
