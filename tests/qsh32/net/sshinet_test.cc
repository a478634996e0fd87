// Port names from the services database: named ports give their name, an
// unnamed port its decimal text, and a short buffer gets a cut text.
#include "qsh32/net/sshinet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServiceByPort, NamedPortsGiveTheirNameOthersTheirNumber) {
  struct Case {
    unsigned port;
    const char* protocol;
    const char* text;
    int result;
  } cases[] = {
      {22, "tcp", "ssh", 1},      {23, "tcp", "telnet", 1},   {8080, "tcp", "http-alt", 1},
      {23456, "tcp", "23456", 0}, {65535, "tcp", "65535", 0}, {0, "tcp", "0", 0},
      {70000, "tcp", "70000", 0},  // beyond the port range: never looked up
  };
  for (const Case& c : cases) {
    char buffer[101];
    EXPECT_EQ(ssh_inet_get_service_by_port(c.port, c.protocol, buffer, sizeof buffer), c.result)
        << c.port;
    EXPECT_EQ(std::string(buffer), c.text) << c.port;
  }
}

TEST(ServiceByPort, TextIsCutToTheBuffer) {
  char buffer[5] = "xxxx";
  EXPECT_EQ(ssh_inet_get_service_by_port(8080, "tcp", buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), "http");
  char small[3];
  EXPECT_EQ(ssh_inet_get_service_by_port(23456, "tcp", small, sizeof small), 0);
  EXPECT_EQ(std::string(small), "23");
  EXPECT_EQ(ssh_inet_get_service_by_port(22, "tcp", small, 0), -1);
  EXPECT_EQ(ssh_inet_get_service_by_port(22, "tcp", nullptr, 10), -1);
}

}  // namespace
