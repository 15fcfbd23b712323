// The elevated copy on Linux: pkexec is found in PATH and given the program
// and the environment its copy needs, and its answer is read. A pkexec of
// the test's own stands in for polkit: it records what it was given and
// ends with the exit code the test chose.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/elevation.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

class FakePkexec : public ::testing::Test {
  protected:
    FakePkexec() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {}
    ~FakePkexec() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("QUORVAN_REGISTRY_FILE");
        ::unsetenv("QUORVAN_PORT_DIR");
    }

    // Installs a pkexec that records its arguments, one a line, and exits with `code`.
    void Install(int code) {
        const std::string script = dir_.File("pkexec");
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >'"
                              << dir_.File("arguments") << "'\nexit " << code << "\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    std::string Arguments() const { return fixtures::ReadFileBytes(dir_.File("arguments")); }

    fixtures::TempDir dir_;
    std::string oldPath_;
};

TEST_F(FakePkexec, RunsThisProgramWithTheEnvironmentItsCopyNeeds) {
    Install(0);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("QUORVAN_REGISTRY_FILE", "/srv/tills/registry.reg", 1);
    ::setenv("QUORVAN_PORT_DIR", "/srv/tills/ports", 1);
    int exitCode = -1;
    EXPECT_EQ(platform::RunElevatedCopy(exitCode), platform::ElevatedCopy::kRan);
    EXPECT_EQ(exitCode, 0);
    const std::string arguments = Arguments();
    EXPECT_EQ(arguments.rfind("/usr/bin/env\nDISPLAY=:7\n", 0), 0u) << arguments;
    EXPECT_NE(arguments.find("\nQUORVAN_REGISTRY_FILE=/srv/tills/registry.reg\n"),
              std::string::npos);
    EXPECT_NE(arguments.find("\nQUORVAN_PORT_DIR=/srv/tills/ports\n"), std::string::npos);
    // The last argument is this very program.
    EXPECT_NE(arguments.find("\n" + fixtures::SelfPath() + "\n"), std::string::npos);
    EXPECT_EQ(arguments.size() - arguments.rfind(fixtures::SelfPath()),
              fixtures::SelfPath().size() + 1);
}

TEST_F(FakePkexec, AnswersWhatPkexecSaid) {
    const struct {
        int code;
        platform::ElevatedCopy result;
    } cases[] = {{126, platform::ElevatedCopy::kRefused},
                 {127, platform::ElevatedCopy::kRefused},
                 {3, platform::ElevatedCopy::kRan}};
    for (const auto& c : cases) {
        Install(c.code);
        int exitCode = -1;
        EXPECT_EQ(platform::RunElevatedCopy(exitCode), c.result) << c.code;
        EXPECT_EQ(exitCode, c.code);
    }
}

TEST_F(FakePkexec, UnavailableWithoutPkexec) {
    ::setenv("PATH", dir_.path().c_str(), 1);  // an empty directory
    int exitCode = -1;
    EXPECT_EQ(platform::RunElevatedCopy(exitCode), platform::ElevatedCopy::kUnavailable);
}

}  // namespace
