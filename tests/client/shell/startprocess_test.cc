// Starting a tunnel's application: the program gets none of the client's
// descriptors (its sockets above all).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "client/shell/clientapp_wx.h"
#include "platform/fdio.h"
#include "platform/process.h"
#include "tests/fixtures/child_fds.h"

namespace {

TEST(StartProcess, ApplicationHoldsOnlyTheStandardThree) {
  // A socket as a careless part of the client might leave it: inheritable.
  platform::UniqueFd socket_fd(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(socket_fd.valid());
  ASSERT_EQ(dup2(socket_fd.get(), 57), 57);
  platform::UniqueFd high(57);

  pid_t pid = 0;
  ASSERT_TRUE(StartProcess({"sleep", "30"}, &pid));
  std::map<int, std::string> fds = kvtest::SettledDescriptorsOf(pid);
  kill(pid, SIGKILL);
  platform::WaitProcess(pid);
  EXPECT_EQ(kvtest::DescriptorNumbers(fds), "0 1 2") << kvtest::DescriptorListing(fds);
}

TEST(StartProcess, MissingProgramIsReported) {
  pid_t pid = 0;
  EXPECT_FALSE(StartProcess({"/no/such/program"}, &pid));
  EXPECT_FALSE(StartProcess({}, &pid));
}

}  // namespace
