// The descriptor that owns what it holds: closed when it goes, exactly once,
// however it was moved; kept open when handed away.
#include "posix/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

namespace klas {
namespace {

// A pipe whose write end the test keeps, so that the read end's closing
// shows there.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = Descriptor(ends[1]);
  }
  // Whether the read end has been closed: the write end then reports an
  // error at once.
  bool ReaderClosed() const {
    pollfd watched{write_end.get(), POLLOUT, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 1);
    return (watched.revents & POLLERR) != 0;
  }

  int read_end = -1;  // whoever the test gives it to closes it
  Descriptor write_end;
};

TEST(Descriptor, ClosesWhatItHoldsWhenItGoes) {
  Pipe pipe;
  {
    const Descriptor held(pipe.read_end);
    EXPECT_TRUE(held.open());
    EXPECT_EQ(held.get(), pipe.read_end);
    EXPECT_FALSE(pipe.ReaderClosed());
  }
  EXPECT_TRUE(pipe.ReaderClosed());
}

TEST(Descriptor, AMoveHandsItOnAndOnlyTheLastHolderClosesIt) {
  Pipe pipe;
  std::optional<Descriptor> first(std::in_place, pipe.read_end);
  Descriptor second(std::move(*first));
  EXPECT_FALSE(first->open());
  EXPECT_EQ(second.get(), pipe.read_end);
  first.reset();
  EXPECT_FALSE(pipe.ReaderClosed());

  Descriptor third;
  third = std::move(second);
  EXPECT_FALSE(second.open());
  EXPECT_FALSE(pipe.ReaderClosed());
  EXPECT_EQ(third.Close(), 0);
  EXPECT_TRUE(pipe.ReaderClosed());
  EXPECT_FALSE(third.open());
  EXPECT_EQ(third.Close(), 0);  // nothing left to close
}

TEST(Descriptor, AMoveOntoAnOpenOneClosesWhatThatHeld) {
  Pipe replaced;
  Pipe kept;
  Descriptor held(replaced.read_end);
  held = Descriptor(kept.read_end);
  EXPECT_TRUE(replaced.ReaderClosed());
  EXPECT_FALSE(kept.ReaderClosed());
  EXPECT_EQ(held.get(), kept.read_end);
}

TEST(Descriptor, WhatIsReleasedStaysOpen) {
  Pipe pipe;
  int released = -1;
  {
    Descriptor held(pipe.read_end);
    released = held.Release();
    EXPECT_FALSE(held.open());
  }
  EXPECT_EQ(released, pipe.read_end);
  EXPECT_FALSE(pipe.ReaderClosed());
  ::close(released);
  EXPECT_TRUE(pipe.ReaderClosed());
}

}  // namespace
}  // namespace klas
