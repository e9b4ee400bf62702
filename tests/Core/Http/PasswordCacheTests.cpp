/*
 * Tests the password cache over a fake check whose Verify compares against a stored string and
 * counts its calls, so each test can tell a remembered answer from a full verification. StoredForm
 * stands for the stored password's hash. The tests show that an acceptance is remembered only
 * while that form is unchanged, and that without StoredForm nothing is remembered.
 */
#include "Core/Http/PasswordCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class PasswordCache : public ::testing::Test {
protected:
  Core::TPasswordCheck Check(bool withStoredForm = true) {
    Core::TPasswordCheck check;
    // FCalls is counted before the lock is taken, so every concurrent call is counted; the atomic
    // keeps that count exact.
    check.Verify = [this](const std::string& password) {
      ++FCalls;
      std::lock_guard<std::mutex> lock(FLock);
      return password == FStored;
    };
    check.IsEmpty = [this] {
      std::lock_guard<std::mutex> lock(FLock);
      return FStored.empty();
    };
    if (withStoredForm)
      check.StoredForm = [this] {
        std::lock_guard<std::mutex> lock(FLock);
        return "hash-of-" + FStored;
      };
    return check;
  }
  void SetStored(const std::string& password) {
    std::lock_guard<std::mutex> lock(FLock);
    FStored = password;
  }

  std::mutex FLock;
  std::string FStored = "secret"; // guarded by FLock
  std::atomic<int> FCalls{0};
};

TEST_F(PasswordCache, RemembersTheAcceptedPasswordOnly) {
  Core::TPasswordCache cache(Check());
  EXPECT_TRUE(cache.Verify("secret"));
  EXPECT_TRUE(cache.Verify("secret"));
  // The second accepted request is answered without calling Verify.
  EXPECT_EQ(FCalls, 1);
  EXPECT_FALSE(cache.Verify("guess"));
  EXPECT_FALSE(cache.Verify("guess"));
  EXPECT_FALSE(cache.Verify("secre"));
  EXPECT_FALSE(cache.Verify("secret "));
  // 1 plus the four rejected tries: a rejection is never remembered, not even when repeated.
  EXPECT_EQ(FCalls, 5);
}

TEST_F(PasswordCache, ChangedPasswordEndsTheOldOne) {
  Core::TPasswordCache cache(Check());
  EXPECT_TRUE(cache.Verify("secret"));
  SetStored("new");
  // StoredForm now differs from the one remembered, so the old password gets a full check and
  // fails; the second "new" is then answered from the cache, giving 3 calls.
  EXPECT_FALSE(cache.Verify("secret"));
  EXPECT_TRUE(cache.Verify("new"));
  EXPECT_TRUE(cache.Verify("new"));
  EXPECT_EQ(FCalls, 3);
}

TEST_F(PasswordCache, WithoutStoredFormEveryRequestIsVerified) {
  Core::TPasswordCache cache(Check(false));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache.Verify("secret"));
  EXPECT_EQ(FCalls, 3);
}

TEST_F(PasswordCache, EmptyStoredPasswordMatchesOnlyTheEmptyPassword) {
  SetStored("");
  Core::TPasswordCache cache(Check());
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_TRUE(cache.Verify(""));
  EXPECT_FALSE(cache.Verify("x"));
}

TEST_F(PasswordCache, FullChecksRunOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  Core::TPasswordCheck check;
  check.Verify = [&](const std::string&) {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to the highest number of concurrent Verify calls seen; on failure
    // compare_exchange_weak reloads seen and the loop retries.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The sleep keeps each call inside long enough for any overlapping call to show.
    std::this_thread::sleep_for(5ms);
    --inside;
    return false;
  };
  check.IsEmpty = [] { return false; };
  check.StoredForm = [] { return std::string("x"); };
  Core::TPasswordCache cache(check);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // Verify always fails, so nothing is cached and each of the 18 calls is a full check.
      for (int j = 0; j < 3; ++j) cache.Verify("guess");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
}

} // namespace
