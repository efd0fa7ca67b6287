// Runs a test body in a child process of its own, for what a program does once per process (the
// single-instance check, start-up of the layers).
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace Bk::Platform {

// The test fails when an expectation inside `body` failed, with those failures in its output.
inline void inOwnProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [&body] {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            body();
        }
        for (int i = 0; i < failures.size(); ++i) {
            const auto& failure = failures.GetTestPartResult(i);
            std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                         failure.line_number(), failure.message());
        }
        std::fflush(stderr);
        std::_Exit(failures.size() ? 1 : 0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace Bk::Platform
