#include "lib/startup.hpp"

// Set by the build: 1 only in a build configured for the tests (NUVO_TEST_HOOKS).
#ifndef NUVO_TEST_HOOKS
#define NUVO_TEST_HOOKS 0
#endif

int main(int argc, char** argv) {
  nuvo::app_main(argc, argv, {.test_hooks = NUVO_TEST_HOOKS != 0});
}
