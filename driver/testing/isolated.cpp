/*
 * Runs a body in a forked child and turns the child's exit into assertions in the parent, so a
 * signal or a nonzero exit fails the parent's test.
 */
#include "driver/testing/isolated.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace korvane::testing {

void run_isolated(const std::function<void()>& body) {
  // Flushing before fork keeps buffered output from being written by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    body();
    const bool failed = ::testing::Test::HasFailure();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips atexit handlers and static destructors in the child, and the exit code carries
    // whether the body failed.
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the test process ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the test failed in its own process (see above)";
}

}  // namespace korvane::testing
