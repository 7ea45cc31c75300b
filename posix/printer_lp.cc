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
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "posix/descriptor.h"
#include "posix/system_calls.h"
#include "text/code_page.h"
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

// A failed call's error number as a failure of starting lp; its cause
// tells a program that is not there (ENOENT) from the rest.
Status SystemFailure(int error) {
  return Status::Error(std::strerror(error), CauseOfError(error, Target::kReadFile));
}

// `fd` moved clear of the standard descriptors 0 to 2 where it is one of
// them (they may be closed in this program), so that setting up lp's
// standard descriptors never overwrites it; one not open stays so.
Descriptor AboveStandard(Descriptor fd) {
  if (!fd.open() || fd.get() > STDERR_FILENO)
    return fd;
  return Descriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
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
    return SystemFailure(errno);
  Pipe pipe{AboveStandard(Descriptor(ends[0])), AboveStandard(Descriptor(ends[1]))};
  if (!pipe.read_end.open() || !pipe.write_end.open())
    return SystemFailure(errno);
  return pipe;
}

// The page as lp receives it: every line's glyphs in UTF-8, then a newline.
std::string PageText(const std::vector<std::string>& lines, const CodePage& code_page) {
  std::string text;
  for (const std::string& line : lines) {
    text += code_page.ToUtf8(line);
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

// lp's words (UTF-8 in the user's language) as text of `code_page` for the
// screen: a character the code page lacks, or a broken one, shows as "?", a
// control character as a blank.
std::string ForTheScreen(std::string_view utf8, const CodePage& code_page) {
  std::string shown;
  while (!utf8.empty()) {
    const Utf8Char c = FirstUtf8(utf8);
    if (c.kind == Utf8Char::Kind::kChar && (c.code < 0x20 || c.code == 0x7F)) {
      shown += ' ';
    } else if (c.kind == Utf8Char::Kind::kChar && code_page.ByteOf(c.code)) {
      shown += static_cast<char>(*code_page.ByteOf(c.code));
    } else {
      shown += '?';
    }
    utf8.remove_prefix(std::max<std::size_t>(1, std::min(c.length, utf8.size())));
  }
  return shown;
}

// Whether `c` would act on a terminal that shows it: a C0 or C1 control,
// DEL, or a bidirectional override or isolate.
bool ActsOnATerminal(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The name of a job in the queue, as the class comment tells it: `source`
// and `title`, both UTF-8.
std::string JobTitle(std::string_view source, std::string_view title) {
  const std::size_t first = title.find_first_not_of(' ');
  title = first == std::string_view::npos
              ? std::string_view()
              : title.substr(first, title.find_last_not_of(' ') - first + 1);
  std::string joined(source);
  if (!joined.empty() && !title.empty())
    joined += ": ";
  joined += title;
  std::string named;
  for (std::string_view rest = joined; !rest.empty();) {
    const Utf8Char c = FirstUtf8(rest);
    const std::size_t length = std::max<std::size_t>(1, std::min(c.length, rest.size()));
    const bool shown = c.kind == Utf8Char::Kind::kChar && !ActsOnATerminal(c.code);
    const std::string_view put = shown ? rest.substr(0, length) : std::string_view("?");
    if (named.size() + put.size() > LpPrinter::kTitleLimit)
      break;
    named += put;
    rest.remove_prefix(length);
  }
  assert(named.size() <= LpPrinter::kTitleLimit);
  return named;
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
  Pipe report = TRY(MakePipe());  // the exec's error number, if it fails
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int last_fd = static_cast<int>(std::clamp<long>(open_max, 256, 65536)) - 1;
  sigset_t nothing;
  sigemptyset(&nothing);
  const pid_t parent = ::getpid();
  const int report_fd = report.write_end.get();
  const Descriptor null_output = AboveStandard(OpenAt(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_output.open())
    return SystemFailure(errno);
  const int null_fd = null_output.get();

  const pid_t child = ::fork();
  if (child < 0)
    return SystemFailure(errno);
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
    (void)WriteSome(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  pid_ = child;
  report.write_end.Close();
  int error = 0;
  if (ReadSome(report.read_end.get(), &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
    (void)Reap();
    return SystemFailure(error);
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
    (void)PollFor(std::span(&exited, exit_watch() >= 0 ? 1 : 0), std::min(left, kExitCheck));
  }
  return true;
}

int LpProcess::Reap() {
  assert(pid_ > 0);
  int wait_status = 0;
  const pid_t reaped = WaitForChild(pid_, &wait_status);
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
    const ssize_t got = ReadSome(errors.get(), chunk, sizeof chunk);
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

// Writes to lp's `input` what it takes now of `page` from byte `sent` on,
// and counts it; closes `input` at the end of the page or when lp takes no
// more.
void Feed(Descriptor& input, std::string_view page, std::size_t& sent) {
  const ssize_t put = WriteSome(input.get(), page.data() + sent, page.size() - sent);
  if (put < 0 && errno == EAGAIN)
    return;
  if (put < 0) {
    input.Close();
    return;
  }
  sent += static_cast<std::size_t>(put);
  assert(sent <= page.size());
  if (sent == page.size())
    input.Close();  // the end of the page for lp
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
    // A signal (a resize, for one) does not cut the wait short: its note
    // waits for the screen.
    const milliseconds wait = lp.exit_watch() >= 0 ? left : std::min(left, kExitCheck);
    if (PollFor(std::span(watched.data(), count), wait) < 0) {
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
        Feed(input, page, exchange.sent);
      } else if (ready.fd == errors.get()) {
        (void)ReadErrors(errors, exchange.errors);
      }
    }
  }
}

// Why lp, `program`, failed when it ended with `wait_status`, having written
// `errors` to its error output; nothing when it exited with status 0. The
// message is text of `code_page`.
Status ExitFailure(const std::string& program, int wait_status, const std::string& errors,
                   const CodePage& code_page) {
  if (WIFSIGNALED(wait_status)) {
    const char* signal_name = ::sigdescr_np(WTERMSIG(wait_status));
    return Status::Error(program + " was ended by a signal (" +
                         (signal_name ? signal_name : std::to_string(WTERMSIG(wait_status))) + ")");
  }
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (code == 0)
    return Status::Ok();
  // lp's line may quote names from outside (a queue's, a file's): its
  // controls are written out before it reaches the screen; a tab is a
  // blank.
  std::string line = FirstLine(errors);
  std::replace(line.begin(), line.end(), '\t', ' ');
  const std::string said = ForTheScreen(Escaped(line), code_page);
  if (!said.empty())
    return Status::Error(said);
  return Status::Error(program + " failed with exit status " + std::to_string(code));
}

std::string Seconds(milliseconds duration) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Ends lp, `program`, and all it started, after an exchange that ended
// without lp's exit, within `time_limit`, and says why it was ended.
Status Stopped(LpProcess& lp, Ending ending, const std::string& program, milliseconds time_limit) {
  lp.SignalGroup(SIGTERM);
  (void)lp.WaitForExit(LpPrinter::kGrace);
  lp.SignalGroup(SIGKILL);  // lp itself if it is still there, and all it left behind
  (void)lp.Reap();
  switch (ending) {
    case Ending::kTimedOut:
      return Status::Error(program + " did not answer within " + Seconds(time_limit));
    case Ending::kProgramEnding:
      return Status::Error("printing was stopped: the program is ending");
    default:
      return Status::Error("the print program " + program + " could not be watched");
  }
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

Status LpPrinter::PrintPage(const std::vector<std::string>& lines, std::string_view title) {
  return Send(PageText(lines, code_page_), "page", code_page_.ToUtf8(title));
}

Status LpPrinter::PrintDocument(std::string_view document, std::string_view title) {
  return Send(document, "document", title);
}

Status LpPrinter::Send(std::string_view page, std::string_view what, std::string_view title) {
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
  if (std::string named = JobTitle(source_, title); !named.empty()) {
    arguments.push_back("-t");
    arguments.push_back(std::move(named));
  }
  // Declared first, so that lp has been ended before an ending signal acts.
  const EndingSignalsHeld held;
  LpProcess lp;
  if (Status started =
          lp.Start(found.path, std::move(arguments), unread.get(), errors.value().write_end.get());
      !started.ok()) {
    // No program at the path, or no interpreter for it.
    if (started.cause() == Cause::kMissing)
      return Status::Error("the print program " + program_ + " is not installed");
    return cannot_start(started.message());
  }
  errors.value().write_end.Close();

  const Exchange exchange = Talk(lp, to_lp, from_lp, page, held.fd(), deadline);
  if (exchange.ending != Ending::kExited)
    return Stopped(lp, exchange.ending, program_, time_limit_);
  int left_unread = 0;
  if (::ioctl(unread.get(), FIONREAD, &left_unread) != 0)
    left_unread = 0;
  const int wait_status = lp.Reap();
  if (wait_status == -1)
    return Status::Error("the print program " + program_ + " could not be watched");
  TRY(ExitFailure(program_, wait_status, exchange.errors, code_page_));
  if (exchange.sent < page.size() || left_unread > 0)
    return Status::Error(program_ + " took only part of the " + std::string(what));
  return Status::Ok();
}

}  // namespace klas
