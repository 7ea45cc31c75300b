// The real klasdata's reports on paper: handed to lp as one job, through a
// stand-in lp and through the real print scheduler.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <tuple>

#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/printers.h"

namespace klas::e2e {
namespace {

using testing::Sheet;

// Splits at white space and drops the padding between the columns of a text report, so a cell can
// be picked by its index. "ANNA SMITH   7   8" gives ANNA, SMITH, 7, 8: a name of two words takes
// two places, and the first grade is at index 2.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// A status of -1 also stands for an end by a signal. Then out and err are filled, while after a
// timeout they stay empty.
struct ToolRun {
  int status = -1;  // the exit status, or -1 when it did not end in time
  std::string out, err;
};

// Each test starts with a record file of three sheets in two classes, so a report for CLASS 5 has
// one sheet to leave out.
class Report : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    std::ofstream records(folder_ / "ASSIGN.REC", std::ios::binary);
    for (const Sheet& sheet : std::vector<Sheet>{
             {"ANNA SMITH", "CLASS 5", {{"FRACTIONS", "7"}, {"DECIMALS", "8"}}},
             {"BERT JONES", "CLASS 5", {{"FRACTIONS", "9"}, {"DECIMALS", "6"}}},
             {"CARL", "CLASS 6", {{"READING", "B"}}},
         }) {
      records << sheet.Bytes();
    }
  }

  // Runs klasdata in the folder with `environment` added to its own.
  ToolRun Run(const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& environment) {
    // Output goes to files and not to pipes: the parent only waits, and a child that filled a pipe
    // nobody reads would never end. Each run truncates both files, so only the ToolRun keeps the
    // text of an earlier one.
    const fs::path out = folder_ / "klasdata.out";
    const fs::path err = folder_ / "klasdata.err";
    const std::string program = (kPackage / "klasdata").string();
    // Owns the text that argv points into. It must be complete before the pointers are taken and
    // stay unchanged until execv, since growing the vector would move the strings.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // A child that cannot be set up leaves through _exit, so it neither runs the test program's
      // exit handlers nor flushes its copied output buffers a second time. The test sees status
      // 127.
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
          ::chdir(folder_.c_str()) != 0) {
        ::_exit(127);
      }
      // Set after the fork, so the test's own environment stays as it is for the next run. execv
      // gets a full path and does no search, so a changed PATH affects only what klasdata itself
      // looks up, such as lp.
      for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ToolRun run;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs. The loop asks again every 5 ms
    // until kWaitLimit is over, then kills the child and reaps it so that no zombie is left.
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the child has ended, when its output is complete.
    run.out = Contents("klasdata.out");
    run.err = Contents("klasdata.err");
    return run;
  }
};

TEST_F(Report, GoesToLpAsOneJobThePdfItself) {
  const StandInLp lp(folder_ / "bin", 0);
  const ToolRun run =
      Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--print", "-o", "copy.pdf"},
          {{"PATH", lp.Path()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "The report of ASSIGN.REC is in copy.pdf.\n"
            "The report of ASSIGN.REC went to the printer.\n");
  ASSERT_EQ(lp.Calls(), 1);
  const std::string pdf = Contents("copy.pdf");
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_EQ(lp.Job(1), pdf);
  // One argument to a line: silent, then the job's title, which names the record file and the
  // class. No file name follows, so lp takes the job from its standard input.
  EXPECT_EQ(lp.Args(1), "-s\n-t\nklasdata report: ASSIGN.REC, CLASS 5\n");
}

TEST_F(Report, ThatLpRefusesIsToldWithLpsWords) {
  const StandInLp lp(folder_ / "bin", 1);
  const ToolRun run = Run({"report", "ASSIGN.REC", "--print"}, {{"PATH", lp.Path()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "klasdata: The report was not printed: lp: Error - scheduler not responding.\n");
  // A failed print must not claim success on standard output, nor leave a PDF behind that was not
  // asked for with -o.
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(folder_ / "report.pdf"));
  // Without lp at all.
  const ToolRun missing =
      Run({"report", "ASSIGN.REC", "--print"}, {{"PATH", (folder_ / "nowhere").string()}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "klasdata: The report was not printed: the print program lp is not installed\n");
}

TEST_F(Report, PrintedThroughARealPrintQueue) {
  const auto scheduler = PrintScheduler();
  KLAS_REQUIRE_PRINT_SCHEDULER(scheduler);
  const std::string queue = scheduler->at("KLAS_CUPS_REPORTS_QUEUE");
  const fs::path output = scheduler->at("KLAS_CUPS_REPORTS_OUTPUT");
  // Emptied first, so that whatever stands in it later comes from this test's job.
  std::ofstream(output, std::ios::trunc).close();
  const std::string server = scheduler->at("CUPS_SERVER");
  // Counts the queue's completed jobs, one line of lpstat's output for each. It gives 0 when the
  // command cannot be started.
  const auto jobs_done = [&] {
    const std::string command =
        "CUPS_SERVER='" + server + "' lpstat -W completed -o " + queue + " 2>/dev/null";
    int lines = 0;
    FILE* pipe = ::popen(command.c_str(), "r");
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
      lines += c == '\n';
    }
    if (pipe != nullptr) {
      ::pclose(pipe);
    }
    return lines;
  };
  // The queue may already list completed jobs from earlier runs, so only the growth of the count
  // says anything.
  const int before = jobs_done();
  // CUPS_SERVER leads lp to the test's scheduler and LPDEST names the queue, so klasdata needs no
  // printer option.
  const ToolRun run =
      Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--print", "-o", "copy.pdf"},
          {{"CUPS_SERVER", server}, {"LPDEST", queue}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileBecomes(output, Contents("copy.pdf")));
  // The output can be there before the scheduler lists the job as completed, so the count gets a
  // wait of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jobs_done() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(jobs_done(), before + 1);
}

// A change cut short counts with its old record, as the programs put it
// back; an undo file planted as a link is none of ours and counts for
// nothing. Either way the report leaves every file as it was.
TEST_F(Report, TakesAChangeCutShortAsThePrograms) {
  // The undo file holds grade 1 where the record file has 7, so the grade in the report tells
  // which of the two records was used.
  const std::string old_sheet = Sheet{"ANNA SMITH", "CLASS 5", {{"FRACTIONS", "1"}}}.Bytes();
  const std::vector<std::uint8_t> undo =
      EncodeUndo(1, std::vector<std::uint8_t>(old_sheet.begin(), old_sheet.end()));
  const auto write = [](const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  // The newline in the search ties the name to the start of a line. The end is searched from row +
  // 1, or that same newline would be found again and the row would be empty.
  const auto first_grade = [&](const ToolRun& run) {
    const std::size_t row = run.out.find("\nANNA SMITH");
    return row == std::string::npos
               ? std::string("(no row)")
               : Words(run.out.substr(row, run.out.find('\n', row + 1) - row))[2];
  };
  const std::string records = Contents("ASSIGN.REC");

  write(folder_ / "ASSIGN.UND", undo);
  ToolRun run = Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--text"}, {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(first_grade(run), "1");
  EXPECT_EQ(Contents("ASSIGN.UND"), std::string(undo.begin(), undo.end()));

  // The plain file has to go first, because a link cannot be created over an existing name.
  fs::remove(folder_ / "ASSIGN.UND");
  write(folder_ / "planted", undo);
  // The link leads to the same valid undo bytes as before, so the link alone explains why the
  // grade is now 7 and not 1.
  fs::create_symlink(folder_ / "planted", folder_ / "ASSIGN.UND");
  run = Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--text"}, {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(first_grade(run), "7");
  EXPECT_TRUE(fs::is_symlink(folder_ / "ASSIGN.UND"));
  EXPECT_EQ(Contents("ASSIGN.REC"), records);
}

// Under a locale of decimal commas and German months the figures and the
// title's date are written as that locale writes them; the program's own
// numbers (the grades as stored) are not changed, and the C locale writes
// them as before.
TEST_F(Report, WritesFiguresAndTheDateAsTheTeachersLocaleDoes) {
  // Replaces the sheets from SetUp. The grades 7 and 8 have the mean 7.5, a figure that needs a
  // decimal sign.
  std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary)
      << Sheet{"ANNA", "5", {{"MAPS", "7"}}}.Bytes() + Sheet{"BERT", "5", {{"MAPS", "8"}}}.Bytes();
  const fs::path locales = folder_ / "locales";
  fs::create_directories(locales);
  // Builds the locale inside the test's folder, so it need not be installed on the machine.
  const std::string made =
      "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0) {
    GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (Debian's locales package)";
  }
  // Fixes the date in the title: 1803859200 seconds are 20878 whole days after 1 January 1970,
  // which is 1 March 2027 in UTC.
  const std::vector<std::pair<std::string, std::string>> day = {
      {"SOURCE_DATE_EPOCH", "1803859200"}};
  std::vector<std::pair<std::string, std::string>> german = day;
  // LOCPATH makes the C library look for locales in the test's folder, and LC_ALL overrides the
  // other locale variables.
  german.insert(german.end(), {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}});
  for (const auto& [environment, date, mean] :
       {std::tuple{day, "1 March 2027", "7.5"}, std::tuple{german, "1 März 2027", "7,5"}}) {
    const ToolRun run = Run({"report", "ASSIGN.REC", "--text"}, environment);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        run.out.starts_with(std::string("5 · Assignment sheets · ASSIGN.REC · ") + date + "\n"))
        << run.out;
    EXPECT_NE(run.out.find(std::string("\nMean      ") + mean + "\n"), std::string::npos)
        << run.out;
    // The stored grade must read the same in both runs.
    EXPECT_NE(run.out.find("\nANNA      7\n"), std::string::npos) << run.out;
  }
}

// A picture's pixels, decoded: what a viewer shows, whatever the encoder did.
struct Pixels {
  unsigned width = 0, height = 0;
  // Three bytes to a pixel, row after row without padding.
  std::vector<std::uint8_t> rgb;
};

// Uses libpng's simplified reading in its fixed order: the header gives the size, the format is
// chosen, and only then can the buffer be sized and filled. Returns none when either step fails.
std::optional<Pixels> Decoded(const fs::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) {
    return std::nullopt;
  }
  // Must be set before PNG_IMAGE_SIZE, which counts by the format: 2 x 2 pixels in RGB take 12
  // bytes. Grey or palette pictures are converted too, so both sides compare alike.
  image.format = PNG_FORMAT_RGB;
  Pixels pixels{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return pixels;
}

// Fails unless the first page of the PDF `pdf` in the folder, drawn as
// scripts/report-picture.sh draws it, is the picture docs/`picture`.png
// pixel by pixel.
void ExpectFirstPageIsThePicture(const fs::path& folder, const std::string& pdf,
                                 const std::string& picture) {
  const fs::path source(KLAS_SOURCE_DIR);
  // -singlefile leaves the page number out of the name, so the result is exactly `picture`.png,
  // the name decoded below.
  const std::string draw = "pdftoppm -png -r 96 -f 1 -l 1 -singlefile '" + (folder / pdf).string() +
                           "' '" + (folder / picture).string() + "'";
  ASSERT_EQ(std::system(draw.c_str()), 0) << draw;
  const auto made = Decoded(folder / (picture + ".png"));
  const auto shown = Decoded(source / "docs" / (picture + ".png"));
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(shown.has_value()) << "docs/" << picture << ".png cannot be read";
  const char* again = "; scripts/report-picture.sh makes the picture again";
  // Equal sizes mean equally long pixel data, which the loop needs to index both with the same k.
  ASSERT_EQ(made->width, shown->width) << again;
  ASSERT_EQ(made->height, shown->height) << again;
  // Counts bytes, not pixels: one pixel that differs in red, green and blue adds 3.
  std::size_t differing = 0;
  for (std::size_t k = 0; k < made->rgb.size(); ++k) {
    differing += made->rgb[k] != shown->rgb[k];
  }
  EXPECT_EQ(differing, 0u) << "bytes of pixels differ from docs/" << picture << ".png" << again;
}

// The README's picture is the first page of the sample report as klasdata
// makes it now, made as scripts/report-picture.sh makes it.
TEST_F(Report, ThePictureInTheReadmeIsTheReportKlasdataMakes) {
  // Takes away the sheets from SetUp, so the report holds only what is imported from the sample.
  fs::remove(folder_ / "ASSIGN.REC");
  const fs::path source(KLAS_SOURCE_DIR);
  const ToolRun imported =
      Run({"import", (source / "docs/report-sample.csv").string(), "ASSIGN.REC"}, {});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The date and the paper size are fixed, or the picture would depend on the day and the machine
  // of the run.
  const ToolRun report = Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "-o", "report.pdf"},
                             {{"SOURCE_DATE_EPOCH", "1803859200"}, {"PAPERSIZE", "a4"}});
  ASSERT_EQ(report.status, 0) << report.err;
  ExpectFirstPageIsThePicture(folder_, "report.pdf", "report");
}

// So is the README's picture of a record card: the first of the cards of a
// class, headed by the folder's settings.
TEST_F(Report, ThePictureOfACardInTheReadmeIsTheCardKlasdataMakes) {
  const fs::path source(KLAS_SOURCE_DIR);
  // Must be in place before the report runs, as the cards take their heading from it.
  fs::copy_file(source / "docs/card-sample.cfg", folder_ / "KLAS.CFG");
  // SetUp makes no TESTS.REC, so here nothing has to be removed before the import.
  const ToolRun imported =
      Run({"import", (source / "docs/card-sample.csv").string(), "TESTS.REC"}, {});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const ToolRun report =
      Run({"report", "TESTS.REC", "--cards", "--class", "CLASS 5", "-o", "cards.pdf"},
          {{"SOURCE_DATE_EPOCH", "1803859200"}, {"PAPERSIZE", "a4"}});
  ASSERT_EQ(report.status, 0) << report.err;
  ExpectFirstPageIsThePicture(folder_, "cards.pdf", "card");
}

}  // namespace
}  // namespace klas::e2e
