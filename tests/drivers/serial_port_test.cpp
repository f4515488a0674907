// The serial layer on pseudo-terminals.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "drivers/ports.h"
#include "drivers/pty_port.h"

namespace {

// The tests drive the serial layer against a pseudo-terminal whose master end plays the device:
// what write_serport sends comes out of receive(), and what send() puts in is there for
// read_serport. The layer finds its device through TAMREL_SERIAL, which a new PtyPort points at
// itself. It holds one port at a time outside the tests' objects, so TearDown closes what a failed
// assertion left open. After a test that closed its own port that close just returns -1.
struct SerialPort : testing::Test {
  void TearDown() override { close_serport(); }
};

TEST_F(SerialPort, RefusedOpensLeaveNoPortBehind) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  struct Case {
    unsigned port;
    int baud;
    const char* device;
    int code;
  } cases[] = {
      {1000, 38400, nullptr, SERPORT_BAD_NUMBER},
      {3, 115200, nullptr, SERPORT_BAD_BAUD},
      {1, 38400, "/nonexistent/tty%d", SERPORT_OPEN_FAILED},
      {1, 38400, "/dev/null", SERPORT_GET_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The first two cases get a working terminal, so only the number or the baud rate can be
    // refused. /dev/null does open, but it is no terminal and has no settings to read.
    setenv("TAMREL_SERIAL", c.device ? c.device : pty.path().c_str(), 1);
    EXPECT_EQ(open_serport(c.port, c.baud, 0, 1), c.code);
    EXPECT_EQ(close_serport(), -1) << "nothing was left open";
  }
}

TEST_F(SerialPort, PatternNamesComPortsFromOne) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  // The slave is /dev/pts/<k>: COM k + 1 through the pattern.
  const std::string path = pty.path();
  // For /dev/pts/7 this gives 7, and port 8 must then lead back to /dev/pts/7.
  const int k = std::atoi(path.c_str() + path.rfind('/') + 1);
  setenv("TAMREL_SERIAL", "/dev/pts/%d", 1);
  ASSERT_EQ(open_serport(k + 1, 38400, 0, 1), 0);
  ASSERT_EQ(write_serport("K22;", 4), 0);
  EXPECT_EQ(pty.receive(), "K22;");
}

TEST_F(SerialPort, SecondOpenKeepsTheFirstPortAndItsSettings) {
  PtyPort first;
  ASSERT_EQ(open_serport(1, 38400, 1, 1), 0);
  PtyPort second;  // TAMREL_SERIAL now names another device
  EXPECT_EQ(open_serport(1, 9600, 0, 0), 0);
  ASSERT_EQ(write_serport("FA;", 3), 0);
  EXPECT_EQ(first.receive(), "FA;");
  EXPECT_EQ(second.receive(50), "");
  termios t;
  // Both ends of a pseudo-terminal share one set of settings, so the master shows what the slave
  // was given; 9600 here would mean the second open had touched the port.
  ASSERT_EQ(tcgetattr(first.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B38400);
}

TEST_F(SerialPort, ReadsWholeAnswersAndShortOnesFail) {
  PtyPort pty;
  ASSERT_EQ(open_serport(1, 38400, 0, 1), 0);
  char buffer[50] = {};
  pty.send(std::string(50, 'a'));
  EXPECT_EQ(read_serport(buffer, 50), 50);
  pty.send(std::string(30, 'b'));
  EXPECT_EQ(read_serport(buffer, 50), -1);
  // Index 29 is the last of the 30 bytes; the buffer was full of 'a' before, so a 'b' there can
  // only come from the failed read.
  EXPECT_EQ(buffer[29], 'b') << "the bytes that came stay in the buffer";
  EXPECT_EQ(read_serport(buffer, 1), -1) << "nothing is waiting";
  pty.send("xyz");
  EXPECT_EQ(purge_serport(), 1);
  EXPECT_EQ(read_serport(buffer, 1), -1) << "the purge dropped it";
}

// A write the line takes only in part fails.
TEST_F(SerialPort, WriteThatDoesNotAllGoOutFails) {
  PtyPort pty;
  ASSERT_EQ(open_serport(1, 38400, 0, 1), 0);
  // A mebibyte is far more than a pseudo-terminal buffers, and nobody reads it, so the write is
  // still under way when the other end hangs up.
  const std::string block(1 << 20, 'x');
  std::thread reader([&] {
    usleep(100000);
    pty.hang_up();
  });
  EXPECT_EQ(write_serport(block.data(), static_cast<int>(block.size())), -1);
  reader.join();
  EXPECT_EQ(close_serport(), 0) << "a port that hung up closes without a fatal error";
}

TEST_F(SerialPort, CloseRestoresTheFramingButKeepsTheRate) {
  PtyPort pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
  ASSERT_EQ(open_serport(1, 38400, 1, 1), 0);
  termios during;
  ASSERT_EQ(tcgetattr(pty.master(), &during), 0);
  EXPECT_TRUE(during.c_cflag & CSTOPB);
  // With ICANON off, bytes can be read as they come, without waiting for the end of a line.
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(close_serport(), 0);
  termios after;
  ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag & CSTOPB, before.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&after), B38400);
  EXPECT_EQ(close_serport(), -1);
}

}  // namespace
