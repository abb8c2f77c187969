/*
 * Checks the debug log through the files it leaves behind. Each test starts with a new temporary
 * folder as HOME and NIVOR_DEBUG_LOG unset, sets the variable if it needs one, logs, and then
 * looks at what was written. The environment, umask and current folder belong to the whole
 * process, so these tests must not run at the same time in one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nivor/bridge/video.h"

namespace nivor::bridge::video {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private home folder and a clean environment for each test.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "nivor-debug-log-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it gets the string's own writable buffer, and name
    // then holds the real path.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    home_ = name;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("NIVOR_DEBUG_LOG");
  }
  void TearDown() override {
    ::unsetenv("NIVOR_DEBUG_LOG");
    fs::remove_all(home_);
  }

  fs::path home_;
};

TEST_F(DebugLog, UnsetWritesNothing) {
  debug_log("nothing");
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(DebugLog, RelativeNameIsUnderHomeAndLinesAreAppended) {
  ::setenv("NIVOR_DEBUG_LOG", "video.log", 1);
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  debug_log("sent frame 10 bytes key true");
  ask_log("asked\tby a");
  std::istringstream text(read_file(home_ / "video.log"));
  const std::pair<std::string, std::string> expected[] = {
      {"sent frame 10 bytes key true", ""}, {"\town-ask: asked\tby a", ""}};
  for (const auto& [line_text, unused] : expected) {
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    // Only the first space separates; what follows, including the tab before own-ask, is the text.
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string stamp = line.substr(0, space);
    ASSERT_FALSE(stamp.empty());
    ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LT(std::stoll(stamp), before + 60'000);
    EXPECT_EQ(line.substr(space + 1), line_text);
  }
  std::string rest;
  EXPECT_FALSE(std::getline(text, rest)) << rest;
  // getline also accepts a last line without a newline, so the ending is checked separately.
  EXPECT_EQ(read_file(home_ / "video.log").back(), '\n');
}

TEST_F(DebugLog, FileIsPrivateToTheUser) {
  const fs::path path = home_ / "private.log";
  ::setenv("NIVOR_DEBUG_LOG", path.c_str(), 1);  // absolute: used as it is
  // With no mask, the file's mode is exactly what its creator asked for; a mask of 077 would make
  // even 0666 come out as 0600.
  const mode_t old_mask = ::umask(0);
  debug_log("line");
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, UnwritablePathIsIgnored) {
  ::setenv("NIVOR_DEBUG_LOG", (home_ / "missing" / "folder" / "video.log").c_str(), 1);
  debug_log("lost");
  EXPECT_FALSE(fs::exists(home_ / "missing"));
}

TEST_F(DebugLog, WithoutHomeTheNameIsTakenFromTheCurrentFolder) {
  ::unsetenv("HOME");
  ::setenv("NIVOR_DEBUG_LOG", "here.log", 1);
  const fs::path previous = fs::current_path();
  fs::current_path(home_);
  debug_log("line");
  // Going back before the check also means TearDown does not delete the folder the process is in.
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(home_ / "here.log"));
}

}  // namespace
}  // namespace nivor::bridge::video
