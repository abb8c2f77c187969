#pragma once

// ASSERT_TRUE for coroutines returning awaitable<void>: a failed check ends
// the coroutine instead of the test function.

#include <gtest/gtest.h>

#define CO_REQUIRE(cond)                 \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (false)
