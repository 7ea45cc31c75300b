// The calls that a signal can interrupt, made while signals keep arriving
// through a handler without SA_RESTART: each waits on until its partner acts,
// instead of failing with EINTR; the writes put every byte through in order,
// and tell the failures they meet.
#include "posix/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <tuple>

namespace klas {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_signals{0};

extern "C" void CountSignal(int) {
  g_signals.fetch_add(1);
}

// Sends SIGUSR1 to the thread that made it every two milliseconds, for
// `limit` at most, with a handler installed without SA_RESTART: a call that
// waits meanwhile fails with EINTR unless it is made again.
class Interrupter {
 public:
  explicit Interrupter(Clock::duration limit = 5s) : target_(::pthread_self()) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this, limit] {
      const Clock::time_point end = Clock::now() + limit;
      while (!stop_ && Clock::now() < end) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Pipe {
  explicit Pipe(int flags = 0) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | flags), 0);
    read_end = Descriptor(ends[0]);
    write_end = Descriptor(ends[1]);
  }
  Descriptor read_end;
  Descriptor write_end;
};

// Runs `partner` on a thread of its own after `delay`, and waits for it
// when it goes.
class Partner {
 public:
  Partner(Clock::duration delay, std::function<void()> partner)
      : thread_([delay, partner = std::move(partner)] {
          std::this_thread::sleep_for(delay);
          partner();
        }) {}
  ~Partner() { thread_.join(); }
  Partner(const Partner&) = delete;
  Partner& operator=(const Partner&) = delete;

 private:
  std::thread thread_;
};

// A text of `size` bytes in which every stretch differs from its neighbours,
// so that a byte lost, doubled or moved shows.
std::string Numbered(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += std::to_string(line) + '\n';
  text.resize(size);
  return text;
}

// Everything `fd` gives until its end, read slowly in small pieces.
std::string ReadSlowly(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ReadSome(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EAGAIN) {
      // A pipe that does not block, emptied faster than it is filled: the
      // writer is still at it.
      pollfd readable{fd, POLLIN, 0};
      (void)::poll(&readable, 1, 100);
      continue;
    }
    if (n <= 0)
      return got;
    got.append(chunk, static_cast<std::size_t>(n));
    if (got.size() % (16 * sizeof chunk) == 0)
      std::this_thread::sleep_for(5ms);
  }
}

// The signals really cut a wait short: without a retry a read fails. Should
// none come, a byte written after two seconds ends the read.
TEST(SystemCalls, TheSignalsOfTheseTestsInterruptAWaitingRead) {
  Pipe pipe;
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(10ms);
    if (!done) {
      EXPECT_EQ(WriteAll(pipe.write_end.get(), "x", 1), 0);
    }
  });
  {
    const Interrupter interrupter;
    char byte = 0;
    EXPECT_EQ(::read(pipe.read_end.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EINTR);
  }
  done = true;
  rescue.join();
}

TEST(SystemCalls, EachWaitOutlastsTheSignalsUntilItsPartnerActs) {
  const std::filesystem::path fifo =
      std::filesystem::path(::testing::TempDir()) / ("klas-fifo-" + std::to_string(::getpid()));
  struct Case {
    const char* call;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"ReadSome",
       [] {
         Pipe pipe;
         const Partner partner(50ms,
                               [&] { EXPECT_EQ(WriteAll(pipe.write_end.get(), "key", 3), 0); });
         char got[16] = {};
         EXPECT_EQ(ReadSome(pipe.read_end.get(), got, sizeof got), 3);
         EXPECT_STREQ(got, "key");
       }},
      {"OpenAt of a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const Partner partner(50ms, [&] {
           const Descriptor writer = OpenAt(AT_FDCWD, fifo.c_str(), O_WRONLY | O_CLOEXEC);
           EXPECT_TRUE(writer.open());
         });
         const Descriptor reader = OpenAt(AT_FDCWD, fifo.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_TRUE(reader.open()) << std::strerror(errno);
         std::filesystem::remove(fifo);
       }},
      {"PollFor for ever",
       [] {
         Pipe pipe;
         const Partner partner(50ms, [&] { EXPECT_EQ(WriteAll(pipe.write_end.get(), "k", 1), 0); });
         pollfd readable{pipe.read_end.get(), POLLIN, 0};
         EXPECT_EQ(PollFor(std::span(&readable, 1), -1ms), 1);
         EXPECT_TRUE(readable.revents & POLLIN);
       }},
      {"WaitForChild",
       [] {
         const pid_t child = ::fork();
         ASSERT_GE(child, 0);
         if (child == 0) {
           ::usleep(50'000);
           ::_exit(7);
         }
         int wait_status = 0;
         EXPECT_EQ(WaitForChild(child, &wait_status), child);
         EXPECT_TRUE(WIFEXITED(wait_status));
         EXPECT_EQ(WEXITSTATUS(wait_status), 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const int before = g_signals.load();
    {
      const Interrupter interrupter;
      c.run();
    }
    EXPECT_GT(g_signals.load() - before, 5) << "the signals did not come while it waited";
  }
}

TEST(SystemCalls, PollForWaitsItsTimeInAllHoweverOftenASignalComes) {
  Pipe pipe;
  pollfd readable{pipe.read_end.get(), POLLIN, 0};
  // Were the whole time started again after each signal, the wait would last
  // as long as the signals do.
  const Interrupter interrupter(2s);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(PollFor(std::span(&readable, 1), 100ms), 0);
  const Clock::duration waited = Clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 1s);
}

// A megabyte through a pipe of 64 KiB, the reader slow and signals coming
// all the while: interrupted writes, some after part of their bytes.
TEST(SystemCalls, WriteAllPutsEveryByteThroughInOrder) {
  const std::string text = Numbered(1 << 20);
  for (const auto& [name, flags, when_full] :
       {std::tuple{"blocking", 0, WhenFull::kFail},
        std::tuple{"not blocking, waiting", O_NONBLOCK, WhenFull::kWait}}) {
    SCOPED_TRACE(name);
    Pipe pipe(flags);
    std::string got;
    std::thread reader([&] { got = ReadSlowly(pipe.read_end.get()); });
    {
      const Interrupter interrupter;
      EXPECT_EQ(WriteAll(pipe.write_end.get(), text.data(), text.size(), when_full), 0);
    }
    pipe.write_end.Close();
    reader.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the bytes came in another order";
  }
}

TEST(SystemCalls, WriteAllTellsTheErrorThatStoppedIt) {
  // A pipe that does not block and is full: told at once, after what fit.
  {
    Pipe pipe(O_NONBLOCK);
    const std::string text = Numbered(1 << 20);
    EXPECT_EQ(WriteAll(pipe.write_end.get(), text.data(), text.size(), WhenFull::kFail), EAGAIN);
    pipe.write_end.Close();
    const std::string fitted = ReadSlowly(pipe.read_end.get());
    EXPECT_GT(fitted.size(), 0u);
    EXPECT_TRUE(fitted == text.substr(0, fitted.size())) << "what fit is not the text's start";
  }
  // Nobody reads any more.
  {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Pipe pipe;
    pipe.read_end.Close();
    EXPECT_EQ(WriteAll(pipe.write_end.get(), "lost", 4), EPIPE);
    ::sigaction(SIGPIPE, &previous, nullptr);
  }
}

TEST(SystemCalls, TheCallsAtAnOffsetLeaveTheFileOffsetAlone) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / ("klas-at-" + std::to_string(::getpid()));
  const Descriptor file =
      OpenAt(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_TRUE(file.open());
  std::filesystem::remove(path);
  ASSERT_EQ(WriteAll(file.get(), "head", 4), 0);
  ASSERT_EQ(WriteAllAt(file.get(), "tail", 4, 10), 0);
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 4);
  char got[14] = {};
  EXPECT_EQ(ReadSomeAt(file.get(), got, sizeof got, 0), 14);
  EXPECT_EQ(std::string(got, sizeof got), std::string("head\0\0\0\0\0\0tail", 14));
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 4);
}

}  // namespace
}  // namespace klas
