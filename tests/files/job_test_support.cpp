/*
 * Makes the temporary drive's three folders on the host and points the configuration at them, once
 * the job world is built.
 */
#include "files/job_test_support.h"

#include <gtest/gtest.h>

namespace qwk::files::test {

JobSetup::JobSetup() : JobWorld(*dos) {
  for (const char* folder : {"MAIN", "MSG", "SCRATCH"}) {
    std::filesystem::create_directories(tmp.path() / folder);
  }
  config.MainDir = "C:\\MAIN\\";
  config.MessageDir = "C:\\MSG\\";
  config.ScratchDir = "C:\\SCRATCH\\";
  config.DatabaseName = "MAILFILE";
}

}  // namespace qwk::files::test
