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

    // Installs a pkexec that records its arguments, one a line, and its
    // environment, and exits with `code`.
    void Install(int code) {
        const std::string script = dir_.File("pkexec");
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >'"
                              << dir_.File("arguments") << "'\n/usr/bin/env >'"
                              << dir_.File("environment") << "'\nexit " << code << "\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    std::string Arguments() const { return fixtures::ReadFileBytes(dir_.File("arguments")); }
    std::string Environment() const { return fixtures::ReadFileBytes(dir_.File("environment")); }

    fixtures::TempDir dir_;
    std::string oldPath_;
};

TEST_F(FakePkexec, RunsThisProgramItselfAndPassesOnlyTheDisplay) {
    // polkit's prompt names the program pkexec runs: this one, not a helper
    // such as env(1) that would run whatever it is told as root. And the
    // caller's settings stay behind: a registry file of the caller's choosing
    // written by root with text the caller types is a way to root.
    Install(0);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("XAUTHORITY", "/home/till/.Xauthority", 1);
    ::setenv("QUORVAN_REGISTRY_FILE", "/etc/ld.so.preload", 1);
    ::setenv("QUORVAN_PORT_DIR", "/srv/tills/ports", 1);
    ::setenv("LD_LIBRARY_PATH", "/tmp/planted", 1);
    int exitCode = -1;
    EXPECT_EQ(platform::RunElevatedCopy(exitCode), platform::ElevatedCopy::kRan);
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("XAUTHORITY");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Arguments(), fixtures::SelfPath() + "\n");
    const std::string environment = Environment();
    EXPECT_NE(environment.find("DISPLAY=:7\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("XAUTHORITY=/home/till/.Xauthority\n"), std::string::npos);
    for (const char* kept : {"QUORVAN_", "LD_LIBRARY_PATH", "HOME="}) {
        EXPECT_EQ(environment.find(kept), std::string::npos) << kept << " reached pkexec";
    }
}

TEST(ElevatedCopy, StartedByPkexecItIgnoresTheCallersSettings) {
    const char* const names[] = {"QUORVAN_REGISTRY_FILE", "QUORVAN_PORT_DIR", "QUORVAN_LOG_FILE"};
    for (const char* name : names) {
        ::setenv(name, "/tmp/chosen-by-the-caller", 1);
    }
    platform::IgnoreCallerSettings();  // not started by pkexec: kept
    for (const char* name : names) {
        EXPECT_NE(std::getenv(name), nullptr) << name;
    }
    ::setenv("PKEXEC_UID", "1000", 1);
    platform::IgnoreCallerSettings();
    ::unsetenv("PKEXEC_UID");
    for (const char* name : names) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
        ::unsetenv(name);
    }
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
