// SPDX-License-Identifier: GPL-2.0-or-later
// Workers that misbehave (stand_in_worker.cpp, started under the names that
// choose what each does): each is stopped by its limit, refused with a
// reason naming it, and the hall goes on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hall/verifying/verifying.h"
#include "hall/verifying/verifying_testing.h"

namespace {

using hall::HallVerdict;
using hall::VerdictState;

double NowSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

using hall_testing::StandIn;

TEST(HallVerifyingLimits, EachMisbehavingWorkerIsStoppedAndRefusedNamingWhy) {
  StandIn stand_in;
  // A replay's worth of input, more than a socket's buffer holds, so that a
  // worker that stops reading leaves the hall with bytes it cannot send.
  const std::vector<std::uint8_t> input(1u << 20, 7);
  struct Case {
    const char* worker;
    hall::VerifyLimits limits;
    const char* reason;
    double most_seconds;  // the limit and a margin for a loaded machine
    bool no_verdict = false;  // the hall's failure: the job goes back to the queue
  };
  const Case cases[] = {
      {"sleeps", {20, 128u << 20, 500}, "took longer than a round's verification may (500 ms)", 10},
      {"spins", {1, 128u << 20, 30000}, "used more CPU time than a round's verification may (1 s)", 25},
      {"babbles", {20, 128u << 20, 30000}, "the verifier's answer was longer than any verdict", 25},
      {"says-junk", {}, "the verifier's answer was no verdict", 25},
      {"says-two", {}, "the verifier's answer was no verdict", 25},
      {"lies-proven", {}, "the verifier's answer was no verdict", 25},
      {"hangs-up", {}, "it hung up", 25},
      {"dies", {}, "the verifier died of SIGABRT", 25},
      {"says-nothing", {}, "the verifier ended with exit code 1 and no verdict", 25},
      {"no-such-worker", {}, "the verifier could not be started", 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker);
    const std::string path =
        std::string(c.worker) == "no-such-worker" ? (stand_in.dir.path / c.worker).string() : stand_in.Path(c.worker);
    const double start = NowSeconds();
    HallVerdict v = hall::VerifyInChild(path, input, c.limits, std::nullopt, "secret");
    EXPECT_LT(NowSeconds() - start, c.most_seconds);
    EXPECT_EQ(v.state, VerdictState::refused);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.trust, "");
    EXPECT_EQ(v.no_verdict, c.no_verdict) << "a replay is never refused for what the hall failed at";
  }
}

TEST(HallVerifyingLimits, AWorkerThatEatsMemoryIsStoppedAtTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory leaves no room for a limit of address space";
#else
  StandIn stand_in;
  HallVerdict v = hall::VerifyInChild(stand_in.Path("eats-memory"), {}, {20, 64u << 20, 30000}, std::nullopt, "s");
  EXPECT_EQ(v.state, VerdictState::refused);
  EXPECT_EQ(v.reason, "used more memory than a round's verification may (64 MiB)");
#endif
}

// The worker sees nothing of the hall: no descriptor but its three (not
// even one the hall opened without close-on-exec), no environment.
TEST(HallVerifyingLimits, AWorkerHasOnlyItsThreeDescriptorsAndNoEnvironment) {
  StandIn stand_in;
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  setenv("FLOKSI_HALL_TEST_VARIABLE", "1", 1);
  HallVerdict v = hall::VerifyInChild(stand_in.Path("looks-around"), {}, {}, std::nullopt, "s");
  close(leaked);
  unsetenv("FLOKSI_HALL_TEST_VARIABLE");
  EXPECT_EQ(v.reason, "descriptors 0 1 2; environment 0");
}

// The real worker under the same limits still proves a round: the limits
// leave room for the work a round is.
TEST(HallVerifyingLimits, TheRealWorkerProvesARoundWithinTheLimits) {
  const auto bytes = hall_testing::ReadBytes(FLOKSI_SOURCE_DIR
                                             "/tests/replays/corpus/window_score_rank11_debut2_hint_f2.replay");
  HallVerdict v = hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {2, 64u << 20, 20000}, std::nullopt, "s");
  EXPECT_EQ(v.state, VerdictState::listed) << v.reason;
}

}  // namespace
