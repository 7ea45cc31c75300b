// klasdata run on in-memory files, streams and printer: a fixture for the
// tests of its command line.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klasdata/tool.h"
#include "platform/document_printer.h"
#include "tests/klasdata/fake_tool_io.h"
#include "tests/support/fake_system.h"

namespace klas::testing {

// The printer as --print meets it: each document it is given and its title,
// or a failure.
class FakeDocumentPrinter : public DocumentPrinter {
 public:
  Status PrintDocument(std::string_view document, std::string_view title) override {
    if (failure) {
      return Status::Error(*failure);
    }
    printed.emplace_back(document);
    titles.emplace_back(title);
    return Status::Ok();
  }
  std::vector<std::string> printed;
  std::vector<std::string> titles;
  std::optional<std::string> failure;
};

class KlasdataRun : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) { return Run(args, io_, rig_.files); }
  int Run(const std::vector<std::string>& args, FakeToolIo& io, Files& files) {
    return RunKlasdata(args, io, files, code_page_for_this_run_, [this] {
      ++settings_asked_;
      return ReportSetting{printer_, paper_, "1 March 2027"};
    });
  }

  Rig rig_;
  FakeToolIo io_;
  FakeDocumentPrinter printer_;
  std::string paper_ = "a4";
  int settings_asked_ = 0;             // how often the report's setting was looked up
  ForThisRun code_page_for_this_run_;  // KLAS_CODE_PAGE's value
};

}  // namespace klas::testing
