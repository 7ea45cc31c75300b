// Printing a page: one lp job, its input the page's text, its error output
// kept for the message, its run bounded in time and never longer than the
// program's.
#include "posix/printer_lp.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "text/cp437.h"
#include "text/escape.h"
#include "text/utf8.h"

extern char** environ;

namespace klas {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How much of lp's error output is kept; the rest is read and dropped.
constexpr std::size_t kErrorLimit = 4096;

// The signals that end the program and that it gives the terminal back on.
constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

// How often lp's exit is looked for where the system cannot announce it.
constexpr milliseconds kExitCheck{100};

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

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

// `fd` moved clear of the standard descriptors 0 to 2 where it is one of
// them (they may be closed in this program), so that setting up lp's
// standard descriptors never overwrites it; -1 stays -1.
int AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// A pipe whose ends are closed in lp, unless handed to it as one of its
// standard descriptors.
Result<Pipe> MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return Status::Error(std::strerror(errno));
  Pipe pipe{Descriptor(AboveStandard(ends[0])), Descriptor(AboveStandard(ends[1]))};
  if (!pipe.read_end.open() || !pipe.write_end.open())
    return Status::Error(std::strerror(errno));
  return pipe;
}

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

// lp's words (UTF-8 in the user's language) as code-page-437 text for the
// screen: a character the code page lacks, or a broken one, shows as "?", a
// control character as a blank.
std::string ForTheScreen(std::string_view utf8) {
  std::string shown;
  while (!utf8.empty()) {
    const Utf8Char c = FirstUtf8(utf8);
    if (c.kind == Utf8Char::Kind::kChar && (c.code < 0x20 || c.code == 0x7F)) {
      shown += ' ';
    } else if (c.kind == Utf8Char::Kind::kChar && ByteOf(c.code)) {
      shown += static_cast<char>(*ByteOf(c.code));
    } else {
      shown += '?';
    }
    utf8.remove_prefix(std::max<std::size_t>(1, std::min(c.length, utf8.size())));
  }
  return shown;
}

// Where `program` is: a name with a slash as it stands, any other the first
// executable file of that name in a folder of $PATH, as a shell finds it.
// The error number says why there is none.
struct Found {
  std::string path;
  int error = 0;
};

Found FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return {program};
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string candidate = folder + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0)
        return {candidate};
      error = EACCES;  // there, but may not be run
    }
    if (end == folders.size())
      break;
    start = end + 1;
  }
  return {{}, error};
}

// Holds back the signals that end the program while lp runs, so that lp is
// ended before the program goes; `fd` becomes readable when one of them
// waits. When this ends, they are let through and act as they would have.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals)
      sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    // Without the descriptor lp still ends in time; an ending signal then
    // waits for it.
    fd_ = Descriptor(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~EndingSignalsHeld() {
    fd_.Close();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  int fd() const { return fd_.get(); }

 private:
  sigset_t previous_;
  Descriptor fd_;
};

// lp while it runs. It leads a session and a process group of its own, so
// that it has no terminal and that it can be ended together with everything
// it started. Until it has been waited for, its process id cannot go to
// another process, so signalling its group never strikes a stranger. When
// this object ends before lp has been waited for, lp's group is killed and
// lp is waited for.
class LpProcess {
 public:
  LpProcess() = default;
  ~LpProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      (void)Reap();
    }
  }
  LpProcess(const LpProcess&) = delete;
  LpProcess& operator=(const LpProcess&) = delete;

  // Starts `path` with `arguments`: its input from `input`, its output to
  // /dev/null, its errors to `errors`; no other descriptor of this program.
  Status Start(const std::string& path, std::vector<std::string> arguments, int input, int errors);

  // Readable once lp has exited; none where the system has no such
  // descriptor.
  int exit_watch() const { return exit_watch_.get(); }
  // Whether lp has exited, without waiting for it. A child that cannot be
  // waited for at all (SIGCHLD ignored makes the system do the waiting)
  // counts as exited, so that nothing waits for it in vain.
  bool Exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno == ECHILD;
    return info.si_pid == pid_;
  }
  // Waits until lp has exited or `limit` has passed; true when it has.
  bool WaitForExit(milliseconds limit) const;
  // Sends `signal` to lp and everything of its group.
  void SignalGroup(int signal) const { ::kill(-pid_, signal); }
  // Waits for lp to end and returns its wait status, or -1.
  int Reap();

 private:
  pid_t pid_ = -1;
  Descriptor exit_watch_;
};

Status LpProcess::Start(const std::string& path, std::vector<std::string> arguments, int input,
                        int errors) {
  // Everything the child needs is made here: between fork and exec it may
  // only make calls that are safe in a signal handler.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto report = MakePipe();  // the exec's error number, if it fails
  if (!report.ok())
    return report.status();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int last_fd = static_cast<int>(std::clamp<long>(open_max, 256, 65536)) - 1;
  sigset_t nothing;
  sigemptyset(&nothing);
  const pid_t parent = ::getpid();
  const int report_fd = report.value().write_end.get();
  Descriptor null_output(AboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (!null_output.open())
    return Status::Error(std::strerror(errno));
  const int null_fd = null_output.get();

  const pid_t child = ::fork();
  if (child < 0)
    return Status::Error(std::strerror(errno));
  if (child == 0) {
    ::setsid();
    // Killed with its parent, however that ends; a parent gone already
    // before this took hold gets no child at all.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(input, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = STDERR_FILENO + 1; fd <= last_fd; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &nothing, nullptr);
    ::execve(path.c_str(), argv.data(), environ);
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  pid_ = child;
  report.value().write_end.Close();
  int error = 0;
  ssize_t got;
  while ((got = ::read(report.value().read_end.get(), &error, sizeof error)) < 0 &&
         errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    (void)Reap();
    return Status::Error(std::strerror(error), CauseOfError(error, Target::kReadFile));
  }
  // The C library's own declaration of this call lacks C linkage here.
  exit_watch_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  return Status::Ok();
}

bool LpProcess::WaitForExit(milliseconds limit) const {
  const auto deadline = SteadyClock::now() + limit;
  while (!Exited()) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
    if (left <= milliseconds::zero())
      return false;
    pollfd exited{exit_watch(), POLLIN, 0};
    ::poll(&exited, exit_watch() >= 0 ? 1 : 0,
           static_cast<int>(std::min(left, kExitCheck).count()));
  }
  return true;
}

int LpProcess::Reap() {
  int wait_status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  exit_watch_.Close();
  return reaped < 0 ? -1 : wait_status;
}

// How the exchange with lp ended.
enum class Ending { kExited, kTimedOut, kProgramEnding, kLostTrack };

// What one run of lp did with the page.
struct Exchange {
  Ending ending = Ending::kExited;
  std::size_t sent = 0;
  std::string errors;
};

// Appends what `errors` holds now to `kept`, up to the limit; false once lp's
// side is closed and nothing more will come.
bool ReadErrors(Descriptor& errors, std::string& kept) {
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(errors.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      return true;
    if (got <= 0) {
      errors.Close();
      return false;
    }
    const std::size_t room = kErrorLimit - std::min(kErrorLimit, kept.size());
    kept.append(chunk, std::min(room, static_cast<std::size_t>(got)));
  }
}

// Feeds `page` to lp's input and collects its error output until lp exits,
// the time runs out or the program is told to end. Only lp's own exit counts:
// something lp left behind that still holds its error output is not waited
// for.
Exchange Talk(LpProcess& lp, Descriptor& input, Descriptor& errors, std::string_view page,
              int ending_signals, SteadyClock::time_point deadline) {
  Exchange exchange;
  if (page.empty())
    input.Close();
  for (;;) {
    if (lp.Exited()) {
      if (errors.open())
        (void)ReadErrors(errors, exchange.errors);  // all that lp wrote is there by now
      return exchange;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
    if (left <= milliseconds::zero()) {
      exchange.ending = Ending::kTimedOut;
      return exchange;
    }
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0)
        watched[count++] = {fd, events, 0};
    };
    watch(input.get(), POLLOUT);
    watch(errors.get(), POLLIN);
    watch(lp.exit_watch(), POLLIN);
    watch(ending_signals, POLLIN);
    const milliseconds wait = lp.exit_watch() >= 0 ? left : std::min(left, kExitCheck);
    if (::poll(watched.data(), count, static_cast<int>(wait.count())) < 0) {
      if (errno == EINTR)
        continue;  // a resize, for one: its note waits for the screen
      exchange.ending = Ending::kLostTrack;
      return exchange;
    }
    for (nfds_t i = 0; i < count; ++i) {
      const pollfd& ready = watched[i];
      if (ready.revents == 0)
        continue;
      if (ready.fd == ending_signals) {
        exchange.ending = Ending::kProgramEnding;
        return exchange;
      }
      if (ready.fd == input.get()) {
        const ssize_t put =
            ::write(input.get(), page.data() + exchange.sent, page.size() - exchange.sent);
        if (put < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (put < 0) {
          input.Close();
          continue;
        }
        exchange.sent += static_cast<std::size_t>(put);
        if (exchange.sent == page.size())
          input.Close();  // the end of the page for lp
      } else if (ready.fd == errors.get()) {
        (void)ReadErrors(errors, exchange.errors);
      }
    }
  }
}

std::string Seconds(milliseconds duration) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::chrono::milliseconds LpPrinter::TimeLimitFrom(const char* setting) {
  constexpr long kMostSeconds = 600;
  if (setting == nullptr || *setting < '1' || *setting > '9') {
    return kTimeLimit;
  }
  long seconds = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return kTimeLimit;
    }
    seconds = seconds * 10 + (*c - '0');
    if (seconds > kMostSeconds) {
      return kTimeLimit;
    }
  }
  return std::chrono::seconds(seconds);
}

Status LpPrinter::PrintPage(const std::vector<std::string>& lines) {
  return Send(PageText(lines), "page");
}

Status LpPrinter::PrintDocument(std::string_view document) {
  return Send(document, "document");
}

Status LpPrinter::Send(std::string_view page, std::string_view what) {
  const auto deadline = SteadyClock::now() + time_limit_;
  const Found found = FindProgram(program_);
  if (found.error == ENOENT)
    return Status::Error("the print program " + program_ + " is not installed");
  const auto cannot_start = [&](const std::string& why) {
    return Status::Error("the print program " + program_ + " could not be started: " + why);
  };
  if (found.error != 0)
    return cannot_start(std::strerror(found.error));

  auto input = MakePipe();
  if (!input.ok())
    return cannot_start(input.status().message());
  auto errors = MakePipe();
  if (!errors.ok())
    return cannot_start(errors.status().message());
  // This end stays open here until lp is done, so that what lp left unread
  // can be counted, and so that writing to lp never meets a closed pipe.
  const Descriptor& unread = input.value().read_end;
  Descriptor& to_lp = input.value().write_end;
  Descriptor& from_lp = errors.value().read_end;
  ::fcntl(to_lp.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(from_lp.get(), F_SETFL, O_NONBLOCK);

  std::vector<std::string> arguments = {program_, "-s"};
  if (!title_.empty()) {
    arguments.push_back("-t");
    arguments.push_back(title_);
  }
  // Declared first, so that lp has been ended before an ending signal acts.
  const EndingSignalsHeld held;
  LpProcess lp;
  if (Status started =
          lp.Start(found.path, std::move(arguments), unread.get(), errors.value().write_end.get());
      !started.ok()) {
    if (started.cause() == Cause::kMissing)
      return Status::Error("the print program " + program_ + " is not installed");
    return cannot_start(started.message());
  }
  errors.value().write_end.Close();

  const Exchange exchange = Talk(lp, to_lp, from_lp, page, held.fd(), deadline);
  if (exchange.ending != Ending::kExited) {
    lp.SignalGroup(SIGTERM);
    (void)lp.WaitForExit(kGrace);
    lp.SignalGroup(SIGKILL);  // lp itself if it is still there, and all it left behind
    (void)lp.Reap();
    switch (exchange.ending) {
      case Ending::kTimedOut:
        return Status::Error(program_ + " did not answer within " + Seconds(time_limit_));
      case Ending::kProgramEnding:
        return Status::Error("printing was stopped: the program is ending");
      default:
        return Status::Error("the print program " + program_ + " could not be watched");
    }
  }
  int left_unread = 0;
  if (::ioctl(unread.get(), FIONREAD, &left_unread) != 0)
    left_unread = 0;
  const int wait_status = lp.Reap();
  if (wait_status == -1)
    return Status::Error("the print program " + program_ + " could not be watched");
  if (WIFSIGNALED(wait_status)) {
    const char* signal_name = ::sigdescr_np(WTERMSIG(wait_status));
    return Status::Error(program_ + " was ended by a signal (" +
                         (signal_name ? signal_name : std::to_string(WTERMSIG(wait_status))) + ")");
  }
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (code != 0) {
    // lp's line may quote names from outside (a queue's, a file's): its
    // controls are written out before it reaches the screen; a tab is a
    // blank.
    std::string line = FirstLine(exchange.errors);
    std::replace(line.begin(), line.end(), '\t', ' ');
    const std::string said = ForTheScreen(Escaped(line));
    if (!said.empty())
      return Status::Error(said);
    return Status::Error(program_ + " failed with exit status " + std::to_string(code));
  }
  if (exchange.sent < page.size() || left_unread > 0)
    return Status::Error(program_ + " took only part of the " + std::string(what));
  return Status::Ok();
}

}  // namespace klas
