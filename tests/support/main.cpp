#include <gmock/gmock.h>

#include "platform/os/thread.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  return platform::os::run_on_large_stack("tests", [] { return RUN_ALL_TESTS(); });
}
