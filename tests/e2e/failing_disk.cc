// A failing disk for the tests: a FUSE file system that shows the files of a
// folder and fails every read that touches a chosen record of one of them
// with EIO, as a failing stick fails its bad places. Everything else passes
// through to the folder.
//
//   klas_failing_disk FOLDER MOUNTPOINT FILE RECORD_LENGTH RECORD[,RECORD...]
//
// It runs in the foreground until the mount is let go (fusermount3 -u).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Serves a folder through libfuse: main fills the one Disk from the command line before fuse_main
// takes over, and the callbacks only read it, through TheDisk(). Each callback turns the mount's
// path into one in the folder with Real() and makes the matching system call. Open and Create keep
// the descriptor in file->fh, where Read, Write, Fsync and Release find it again. Read alone
// consults the bad records.
struct Disk {
  std::string folder;
  std::string file;  // "/ASSIGN.REC"
  std::uint64_t record_length = 0;
  std::set<std::uint64_t> bad;  // record numbers, from 1
};

Disk& TheDisk() {
  static Disk disk;
  return disk;
}

std::string Real(const char* path) {
  return TheDisk().folder + path;
}

int Errno() {
  // libfuse wants failures as negative errno values. Call this straight after the failing call,
  // before anything else can change errno.
  return -errno;
}

// Whether a read of `size` bytes from `offset` of `path` touches a bad record.
bool TouchesBad(const char* path, off_t offset, std::size_t size) {
  const Disk& disk = TheDisk();
  // A size of 0 must leave here: at offset 0 the subtraction below would wrap round and make the
  // range cover every record.
  if (disk.file != path || size == 0) {
    return false;
  }
  // With records of 100 bytes, a read of 100 from offset 150 covers bytes 150 to 249, so first is
  // 2 and last is 3. The - 1 keeps a read of exactly record 2 (offset 100) from counting record 3.
  // main refuses a length of 0, so the division holds.
  const std::uint64_t first = static_cast<std::uint64_t>(offset) / disk.record_length + 1;
  const std::uint64_t last =
      (static_cast<std::uint64_t>(offset) + size - 1) / disk.record_length + 1;
  for (std::uint64_t bad : disk.bad) {
    if (bad >= first && bad <= last) {
      return true;
    }
  }
  return false;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  // Without an open file the path is asked, and lstat reports a symbolic link as itself.
  const int done = file != nullptr ? ::fstat(static_cast<int>(file->fh), info)
                                   : ::lstat(Real(path).c_str(), info);
  return done == 0 ? 0 : Errno();
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* folder = ::opendir(Real(path).c_str());
  if (folder == nullptr) {
    return Errno();
  }
  while (dirent* entry = ::readdir(folder)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    // d_type holds the file type bits of st_mode shifted down by 12: DT_REG, 8, becomes S_IFREG,
    // octal 100000.
    info.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    // Offset 0 tells libfuse that the whole listing comes in this one call.
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  ::closedir(folder);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const int descriptor = ::open(Real(path).c_str(), file->flags & ~O_NOFOLLOW);
  if (descriptor < 0) {
    return Errno();
  }
  file->fh = static_cast<std::uint64_t>(descriptor);
  file->direct_io = 1;  // every read reaches us as the program made it
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  const int descriptor = ::open(Real(path).c_str(), file->flags & ~O_NOFOLLOW, mode);
  if (descriptor < 0) {
    return Errno();
  }
  file->fh = static_cast<std::uint64_t>(descriptor);
  // Without direct_io the kernel could read ahead, and a read of a good record could grow to touch
  // a bad one.
  file->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
  // The whole request fails, even where it begins in good records; no short read is given up to
  // the bad one.
  if (TouchesBad(path, offset, size)) {
    return -EIO;
  }
  const ssize_t got = ::pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? Errno() : static_cast<int>(got);
}

int Write(const char*, const char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
  // Bad records are not looked at here: a write to one reaches the folder.
  const ssize_t put = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return put < 0 ? Errno() : static_cast<int>(put);
}

int Release(const char*, fuse_file_info* file) {
  ::close(static_cast<int>(file->fh));
  return 0;
}

int Fsync(const char*, int data_only, fuse_file_info* file) {
  const int descriptor = static_cast<int>(file->fh);
  return (data_only != 0 ? ::fdatasync(descriptor) : ::fsync(descriptor)) == 0 ? 0 : Errno();
}

int Truncate(const char* path, off_t length, fuse_file_info* file) {
  const int done = file != nullptr ? ::ftruncate(static_cast<int>(file->fh), length)
                                   : ::truncate(Real(path).c_str(), length);
  return done == 0 ? 0 : Errno();
}

int Unlink(const char* path) {
  return ::unlink(Real(path).c_str()) == 0 ? 0 : Errno();
}

int Rename(const char* from, const char* to, unsigned int flags) {
  // Flags such as RENAME_NOREPLACE are refused, since plain rename would replace the target
  // regardless.
  if (flags != 0) {
    return -EINVAL;
  }
  return ::rename(Real(from).c_str(), Real(to).c_str()) == 0 ? 0 : Errno();
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
  return ::chmod(Real(path).c_str(), mode) == 0 ? 0 : Errno();
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return ::utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // The inode numbers of the folder, so that a file renamed over another is
  // seen as another file.
  config->use_ino = 1;
  // With no caching of names or attributes, the kernel asks again each time, so changes made
  // directly in the folder show at once.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: klas_failing_disk FOLDER MOUNTPOINT FILE RECORD_LENGTH "
                 "RECORD[,RECORD...]\n");
    return 2;
  }
  Disk& disk = TheDisk();
  disk.folder = argv[1];
  // FUSE paths start at the mount's root with a slash, and TouchesBad compares the whole path.
  disk.file = std::string("/") + argv[3];
  disk.record_length = std::strtoull(argv[4], nullptr, 10);
  std::stringstream records(argv[5]);
  // "50,60" gives records 50 and 60.
  for (std::string number; std::getline(records, number, ',');) {
    disk.bad.insert(std::strtoull(number.c_str(), nullptr, 10));
  }
  if (disk.record_length == 0) {
    std::fprintf(stderr, "klas_failing_disk: a record length of 0\n");
    return 2;
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.truncate = Truncate;
  operations.unlink = Unlink;
  operations.rename = Rename;
  operations.chmod = Chmod;
  operations.utimens = Utimens;
  operations.init = Init;
  // libfuse sees only its own arguments: the mount point, -f to stay in the foreground and -s to
  // run one callback at a time.
  std::vector<char*> arguments = {argv[0], argv[2], const_cast<char*>("-f"),
                                  const_cast<char*>("-s")};
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
