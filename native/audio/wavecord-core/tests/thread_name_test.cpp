/*
 * Checks how thread names are shortened for the operating system, and that a spawned thread keeps
 * its full role and contains an exception thrown by its body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "wavecord/thread_name.hpp"

namespace wavecord {
namespace {

TEST(ThreadName, OsNameIsCutToFifteenBytesWithoutSplittingCharacters) {
  // Exactly 15 bytes, the longest name Linux takes besides its terminating null, so nothing is
  // cut.
  EXPECT_EQ(os_thread_name("wavecord-intake"), "wavecord-intake");
  // 17 bytes, so the last two are dropped.
  EXPECT_EQ(os_thread_name("wavecord-watchdog"), "wavecord-watchd");
  EXPECT_EQ(os_thread_name("wavecord-wasapi-system"), "wavecord-wasapi");
  // "абвгдеж" is 14 bytes; one more two-byte letter must not be cut in half.
  EXPECT_EQ(os_thread_name("x\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4\xd0\xb5\xd0\xb6\xd0\xb7"),
            "x\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4\xd0\xb5\xd0\xb6");
}

TEST(ThreadName, SpawnedThreadKeepsItsFullRoleAndSurvivesAThrowingBody) {
  std::string role;
  std::string os_name;
  std::thread named = spawn_named("wavecord-watchdog", [&] {
    role = std::string(current_thread_role());
#if defined(__linux__)
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    os_name = buffer;
#endif
  });
  // Joining first makes the thread's writes to the captured strings safe to read here.
  named.join();
  EXPECT_EQ(role, "wavecord-watchdog");
#if defined(__linux__)
  EXPECT_EQ(os_name, "wavecord-watchd");
#endif

  // An exception leaving a std::thread's function calls std::terminate, so spawn_named has to
  // catch it or the whole test program would end.
  std::thread throwing = spawn_named("wavecord-intake", [] { throw std::runtime_error("boom"); });
  throwing.join();  // the exception ended the thread only
}

}  // namespace
}  // namespace wavecord
