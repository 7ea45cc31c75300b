// klasdata: KLAS records to and from spreadsheets, and a check of a record
// file.
#include "klasdata/tool.h"
#include "posix/files_posix.h"
#include "posix/tool_io_posix.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  klas::PosixToolIo io;
  klas::PosixFiles files;
  return klas::RunKlasdata(args, io, files);
}
