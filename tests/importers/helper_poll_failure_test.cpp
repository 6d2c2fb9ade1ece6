// The helper runner when waiting on the helper's pipes fails. This binary is linked with
// -Wl,--wrap=poll, so every poll in it goes through __wrap_poll below.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>

#include "tests/importers/fixtures.hpp"

namespace {
std::atomic<bool> poll_fails{false};
}  // namespace

extern "C" int __real_poll(pollfd* fds, nfds_t n, int timeout);
extern "C" int __wrap_poll(pollfd* fds, nfds_t n, int timeout) {
    if (poll_fails) {
        errno = ENOMEM;
        return -1;
    }
    return __real_poll(fds, n, timeout);
}

namespace hangrix::importers {
namespace {

TEST(HelperRunner, PollFailureKillsAndReapsTheHelper) {
    // A helper that would keep running long after the failure.
    testing::StandIn sleeper("exec /bin/sleep 30");
    poll_fails = true;
    std::string failure = sleeper.failure();
    poll_fails = false;
    EXPECT_EQ(failure, "Could not read from the PDF reader");
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace hangrix::importers
