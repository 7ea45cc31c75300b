// Printing a page: one lp job, its input the page's text, its error output
// kept for the message.
#include "services/posix/printer_lp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "services/cp437.h"

extern char** environ;

namespace klas {
namespace {

// How much of lp's error output is kept; the rest is read and dropped.
constexpr std::size_t kErrorLimit = 4096;

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The page as lp receives it: every line's glyphs in UTF-8, then a newline.
std::string PageText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += ToUtf8(line);
    text += '\n';
  }
  return text;
}

// The first non-empty line of `text`, without surrounding blanks.
std::string FirstLine(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::size_t first = text.find_first_not_of(" \t\r", start);
    if (first < end) {
      std::size_t last = text.find_last_not_of(" \t\r", end - 1);
      return text.substr(first, last - first + 1);
    }
    start = end + 1;
  }
  return {};
}

// What one run of lp did with the page.
struct Exchange {
  bool whole_page_taken = false;
  std::string errors;
};

// Feeds `page` to lp's input while collecting its error output, until lp has
// closed both. The input is a socket written with MSG_NOSIGNAL, so an lp that
// ends without reading it gives EPIPE here and never raises SIGPIPE.
Exchange Talk(Descriptor& input, Descriptor& errors, const std::string& page) {
  Exchange exchange;
  std::size_t sent = 0;
  if (page.empty()) {
    exchange.whole_page_taken = true;
    input.Close();
  }
  while (input.open() || errors.open()) {
    pollfd watched[2];
    nfds_t count = 0;
    if (input.open())
      watched[count++] = {input.get(), POLLOUT, 0};
    if (errors.open())
      watched[count++] = {errors.get(), POLLIN, 0};
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;  // cannot happen with valid descriptors; lp's exit status decides
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0)
        continue;
      if (watched[i].fd == input.get()) {
        ssize_t put = ::send(input.get(), page.data() + sent, page.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
          continue;
        if (put < 0) {
          input.Close();  // lp closed its input early
          continue;
        }
        sent += static_cast<std::size_t>(put);
        if (sent == page.size()) {
          exchange.whole_page_taken = true;
          input.Close();  // the end of the page for lp
        }
      } else {
        char chunk[512];
        ssize_t got = ::read(errors.get(), chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (got <= 0) {
          errors.Close();
          continue;
        }
        std::size_t room = kErrorLimit - std::min(kErrorLimit, exchange.errors.size());
        exchange.errors.append(chunk, std::min(room, static_cast<std::size_t>(got)));
      }
    }
  }
  input.Close();
  errors.Close();
  return exchange;
}

// Waits for lp to end and returns its wait status.
int Reap(pid_t child) {
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return wait_status;
}

// The job's outcome from lp's exit and what it said.
Status Outcome(const std::string& program, int wait_status, const Exchange& exchange) {
  std::string said = FirstLine(exchange.errors);
  if (wait_status == -1)
    return Status::Error("Lost track of " + program);
  if (WIFSIGNALED(wait_status)) {
    const char* signal_name = ::sigdescr_np(WTERMSIG(wait_status));
    return Status::Error(
        program + " was stopped: " +
        (signal_name ? signal_name : "signal " + std::to_string(WTERMSIG(wait_status))));
  }
  int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (code != 0) {
    if (!said.empty())
      return Status::Error(said);
    return Status::Error(program + " failed with exit status " + std::to_string(code));
  }
  if (!exchange.whole_page_taken) {
    return Status::Error(program + " ended before it took the whole page");
  }
  return Status::Ok();
}

// The spawn settings that give lp a clean start: the default signal mask and
// SIGPIPE at its default action, whatever this program has set for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &pipe_signal);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// lp's standard descriptors: input from `input`, output to /dev/null, errors
// to `errors`, nothing else of this program's.
class SpawnDescriptors {
 public:
  SpawnDescriptors(int input, int errors) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
  }
  ~SpawnDescriptors() {
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnDescriptors(const SpawnDescriptors&) = delete;
  SpawnDescriptors& operator=(const SpawnDescriptors&) = delete;
  const posix_spawn_file_actions_t* get() const {
    return &actions_;
  }

 private:
  posix_spawn_file_actions_t actions_;
};

Status SystemFailure(const std::string& what, int error) {
  return Status::Error(what + ": " + std::generic_category().message(error));
}

}  // namespace

Status LpPrinter::PrintPage(const std::vector<std::string>& lines) {
  const std::string page = PageText(lines);

  int input_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_pair) != 0) {
    return SystemFailure("Cannot start " + program_, errno);
  }
  Descriptor input(input_pair[0]), child_input(input_pair[1]);
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0)
    return SystemFailure("Cannot start " + program_, errno);
  Descriptor errors(error_pipe[0]), child_errors(error_pipe[1]);
  ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errors.get(), F_SETFL, O_NONBLOCK);

  std::vector<std::string> arguments = {program_, "-s"};
  if (!title_.empty()) {
    arguments.push_back("-t");
    arguments.push_back(title_);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnDescriptors descriptors(child_input.get(), child_errors.get());
  SpawnAttributes attributes;
  pid_t child = 0;
  int spawned = ::posix_spawnp(&child, program_.c_str(), descriptors.get(), attributes.get(),
                               argv.data(), environ);
  child_input.Close();
  child_errors.Close();
  if (spawned != 0)
    return SystemFailure("Cannot start " + program_, spawned);

  Exchange exchange = Talk(input, errors, page);
  return Outcome(program_, Reap(child), exchange);
}

}  // namespace klas
