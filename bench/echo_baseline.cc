// The floor of the pseudo-terminal benchmark: a program that does nothing
// but what a terminal program must. It puts its terminal in raw mode and
// echoes every byte typed, Backspace as a step back over a blank. With
// KLAS_BENCH_ECHO_BYTES set to a count, it first writes that many bytes, as a
// program drawing its first frame would; without it, it only puts the cursor
// home, which tells that the keys typed from then on are its own to echo.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The cursor home: the program is ready.
constexpr char kReady[] = "\x1b[H";

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) {
    return 2;
  }
  cfmakeraw(&mode);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    return 2;
  }
  const char* count = std::getenv("KLAS_BENCH_ECHO_BYTES");
  if (!WriteAll(count != nullptr ? std::string(std::strtoul(count, nullptr, 10), '.')
                                 : std::string(kReady))) {
    return 1;
  }
  for (;;) {
    char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return 0;  // the terminal is gone
    }
    if (!WriteAll(key == 0x7F || key == 0x08 ? std::string("\b \b") : std::string(1, key))) {
      return 1;
    }
  }
}
