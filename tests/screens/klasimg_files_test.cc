// What klasimg reads and writes: only regular files no larger than a screen
// image can be are read, anything else is refused at once in small memory,
// and an output is written beside its name and renamed into place, so a link
// planted there is replaced, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "screens/image.h"
#include "text/text_buffer.h"

namespace klas {
namespace {

namespace fs = std::filesystem;

class KlasimgFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "klas-img-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs klasimg with `arguments` in the folder, its address space held to
  // 256 MiB; its exit code, and what it said in `said`. Built with
  // AddressSanitizer, whose shadow memory takes terabytes of address space
  // however little it uses, it runs without the limit.
  int Run(const std::string& arguments, std::string& said) const {
#ifdef __SANITIZE_ADDRESS__
    const std::string limit;
#else
    const std::string limit = "ulimit -v 262144 && ";
#endif
    const std::string command = "cd '" + folder_.string() + "' && " + limit + KLAS_KLASIMG + " " +
                                arguments + " 2>said.txt";
    const int status = std::system(command.c_str());
    std::ifstream in(folder_ / "said.txt");
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(folder_ / "said.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The names in the folder, in order (a folder lists them in an order of
  // its file system's).
  std::string Names() const {
    std::set<std::string> sorted;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      sorted.insert(entry.path().filename().string());
    }
    std::string names;
    for (const std::string& name : sorted) {
      names += name + " ";
    }
    return names;
  }

  fs::path folder_;
};

TEST_F(KlasimgFiles, RefusesWhatNoScreenCanBeAtOnce) {
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  {
    std::ofstream huge(folder_ / "huge", std::ios::binary);
    huge.seekp((std::streamoff{2} << 30) - 1);
    huge.put('\0');
  }
  ASSERT_EQ(fs::file_size(folder_ / "huge"), std::uintmax_t{2} << 30);
  struct Case {
    const char* what;
    std::string input;
    const char* reason;
  };
  const Case cases[] = {
      {"endless device", "/dev/zero", "not a regular file"},
      {"FIFO without a writer", "fifo", "not a regular file"},
      {"2 GB file", "huge", "more than any screen holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string command : {"bin", "png", "source"}) {
      std::string said;
      EXPECT_EQ(Run(command + " " + c.input + " out", said), 1);
      EXPECT_NE(said.find(c.reason), std::string::npos) << said;
      EXPECT_EQ(Names(), "fifo huge ") << command;  // nothing left behind
    }
  }
}

TEST_F(KlasimgFiles, AnOutputReplacesALinkAndNeverWritesThroughIt) {
  TextBuffer screen;
  screen.Fill('A', Attribute(15, 1));
  const std::vector<std::uint8_t> image = EncodeImage(screen);
  std::ofstream(folder_ / "SCREEN", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::ofstream(folder_ / "target") << "kept";
  for (const char* link : {"target", "missing"}) {
    SCOPED_TRACE(link);
    fs::remove(folder_ / "out.bin");
    fs::create_symlink(link, folder_ / "out.bin");
    std::string said;
    ASSERT_EQ(Run("bin SCREEN out.bin", said), 0) << said;
    EXPECT_FALSE(fs::is_symlink(folder_ / "out.bin"));
    EXPECT_EQ(fs::file_size(folder_ / "out.bin"), 4000u);
    std::ifstream target(folder_ / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "kept");
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
  }
  EXPECT_EQ(Names().size(), std::string("SCREEN target out.bin ").size()) << Names();
}

// A name full of escapes is shown written out, never sent to the terminal.
TEST_F(KlasimgFiles, NamesInMessagesHaveTheirControlsWrittenOut) {
  std::string said;
  EXPECT_EQ(Run("bin \"$(printf '\\033]0;TITLE\\007\\033[2J\\342\\200\\256')\" out", said), 1);
  EXPECT_NE(said.find("\\x1B]0;TITLE\\x07\\x1B[2J\\u202E"), std::string::npos) << said;
  for (char c : said) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << int{byte};
  }
}

}  // namespace
}  // namespace klas
