// setup_app holds the data folder for the life of its AppState: a second
// start-up on the same folder, in this process or another, is refused before
// it reads a file, and the folder is free again once the holder is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/folder_lock.h"
#include "lib/setup.h"
#include "support/app_setup_fixture.h"

namespace qb {
namespace {

class SetupLockTest : public test::AppSetupTest {
 protected:
  std::string busy_text() const {
    return "Another copy of Quibbet is already using the data folder " + dir_.path().string();
  }
};

TEST_F(SetupLockTest, ASecondStartOnTheSameFolderIsRefusedUntilTheFirstEnds) {
  layer_->set_outputs({{"a", "Speakers"}}, "a");
  auto first = setup();
  ASSERT_TRUE(first) << first.error().outermost();
  auto second = setup();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().outermost(), busy_text());
  first->reset();
  auto third = setup();
  EXPECT_TRUE(third) << third.error().outermost();
}

TEST_F(SetupLockTest, AFolderHeldByAnotherProcessIsRefusedAndFreedWhenThatProcessDies) {
  layer_->set_outputs({{"a", "Speakers"}}, "a");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto held = lock_folder(dir_.path(), kDataLockFile);
    char answer = held && *held ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');

  auto refused = setup();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), busy_text());

  // Killed, not ended: the kernel drops the hold all the same.
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto started = setup();
  EXPECT_TRUE(started) << started.error().outermost();
}

}  // namespace
}  // namespace qb
