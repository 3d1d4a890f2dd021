/*
 * Tests which output paths is_withheld_field_path refuses, and when two paths name one regular
 * file. Refusal is judged lexically, on exact case-sensitive components: grader anywhere, or
 * enrollment.json as the final name. It is also judged on where symbolic links, ".." and the
 * working directory actually lead, including through directories that do not exist yet. The
 * refused helper also checks that a refusal writes exactly one message to the error stream and
 * that an acceptance writes nothing.
 */
#include "path_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kavor {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

bool refused(const std::string& path) {
  // A fresh stream for each call, so the message check sees only this call's output.
  std::ostringstream err;
  const bool result = is_withheld_field_path(path, err);
  EXPECT_EQ(err.str(), result ? "refusing withheld-field path\n" : "") << path;
  return result;
}

TEST(PathComponents, FollowsTheSystemsSplittingRules) {
  using V = std::vector<std::string>;
  // Repeated slashes, "." components and a trailing slash vanish. ".." stays as its own component,
  // and a leading slash becomes the component "/".
  EXPECT_EQ(path_components("/a//b/./c/"), (V{"/", "a", "b", "c"}));
  EXPECT_EQ(path_components("a/../b"), (V{"a", "..", "b"}));
  EXPECT_EQ(path_components("./x/."), (V{"x"}));
  EXPECT_EQ(path_components("//"), (V{"/"}));
  EXPECT_EQ(path_components(""), (V{}));
}

TEST(PathGuard, LexicalRulesAreExactAndCaseSensitive) {
  TempDir dir;  // absolute paths below a directory that surely holds neither name
  const std::string base = dir.path().string() + "/";
  struct Case {
    std::string path;
    bool refused;
  };
  // A grader component refuses even when ".." climbs back out, as in grader/../c.jsonl, while
  // near-misses such as Grader, graders and grader.d pass. enrollment.json counts only when it
  // stays last: a trailing slash or "." keeps it last, but /x or /.. moves past it.
  const Case cases[] = {
      {"grader/c.jsonl", true},
      {base + "grader/c.jsonl", true},
      {base + "a/grader", true},
      {base + "a/grader/", true},
      {base + "a/./grader//x", true},
      {base + "grader/../c.jsonl", true},
      {"/grader", true},
      {"enrollment.json", true},
      {base + "enrollment.json", true},
      {base + "enrollment.json/", true},
      {base + "enrollment.json/.", true},
      {base + "Grader/c.jsonl", false},
      {base + "graders/c.jsonl", false},
      {base + "grader.d/c.jsonl", false},
      {base + "enrollment.json.bak", false},
      {base + "Enrollment.json", false},
      {base + "enrollment.json/x", false},
      {base + "enrollment.json/..", false},
      {base + "c.jsonl", false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.path), c.refused) << c.path;
}

TEST(PathGuard, RefusesWhereSymbolicLinksLead) {
  TempDir dir;
  fs::create_directories(dir / "grader/sub");
  fs::create_directories(dir / "graders");
  // A relative link target resolves from the link's own directory, and the link on the next line
  // uses an absolute target.
  fs::create_directory_symlink("grader", dir / "into-grader");
  fs::create_directory_symlink(dir / "grader/sub", dir / "deep");
  fs::create_directory_symlink("graders", dir / "into-graders");
  // Creating a file through a dangling link creates the link's target.
  fs::create_symlink(dir / "nowhere/enrollment.json", dir / "dangling");
  fs::create_symlink("enrollment.json.bak", dir / "backup");
  // A two-link loop never resolves, and the loop-a case below expects that to be accepted rather
  // than refused.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  write_file(dir / "enrollment.json", "{}");
  fs::create_symlink("enrollment.json", dir / "to-enrollment");

  struct Case {
    std::string path;
    bool refused;
  };
  // dangling is refused because its target ends in enrollment.json, even though the target's
  // directory "nowhere" does not exist, while backup's target enrollment.json.bak passes.
  const Case cases[] = {
      {dir / "into-grader/c.jsonl", true},
      {dir / "into-grader", true},
      {dir / "into-grader/missing/dir/c.jsonl", true},
      {dir / "deep/../c.jsonl", true},  // ".." steps up from where the link leads
      {dir / "dangling", true},
      {dir / "to-enrollment", true},
      {dir / "into-graders/c.jsonl", false},
      {dir / "backup", false},
      {dir / "loop-a/c.jsonl", false},
      {dir / "missing/../c.jsonl", false},
      // A missing directory does not end the link-following.
      {dir / "missing/../into-grader/c.jsonl", true},
      {dir / "into-grader/missing/../c.jsonl", true},
      // Passing through is not writing there.
      {dir / "into-grader/../c.jsonl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.path), c.refused) << c.path;
}

// A directory to write into is judged as it would be made: each directory
// that would be created, and the one at the end.
TEST(PathGuard, DirectoriesAreJudgedAsTheyWouldBeMade) {
  TempDir dir;
  fs::create_directories(dir / "grader");
  fs::create_directory_symlink("grader", dir / "into-grader");
  fs::create_directory(dir / "plain");
  struct Case {
    std::string path;
    bool refused;
  };
  // As directories to make, into-grader/new/../.. would first create new inside grader, so it is
  // refused although it ends back in dir, while into-grader/.. creates nothing there.
  // plain/enrollment.json is refused as the final directory, but with logs below it,
  // enrollment.json is only passed through.
  const Case cases[] = {
      {dir / "missing/../into-grader/f", true},
      {dir / "into-grader/new/../..", true},
      {dir / "into-grader", true},
      {dir / "plain/enrollment.json", true},
      {dir / "into-grader/..", false},
      {dir / "missing/x/../../plain", false},
      {dir / "plain/enrollment.json/logs", false},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(is_withheld_field_path(c.path, err, PathKind::directory), c.refused) << c.path;
  }
  // Judging creates nothing: missing, named by two cases, must still be absent.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PathGuard, RelativePathsAreJudgedFromTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir / "grader/work");
  fs::create_directories(dir / "plain");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "grader/work");
  // From inside grader/work a bare name is refused, and ../../plain climbs out to an allowed
  // place. From plain, ../grader/work climbs back in and is refused.
  const bool inside = refused("c.jsonl");
  const bool climbed_out = refused("../../plain/c.jsonl");
  fs::current_path(dir / "plain");
  const bool elsewhere = refused("c.jsonl");
  const bool climbed_in = refused("../grader/work/c.jsonl");
  // Restored before any result is checked, so later tests start in the original directory.
  fs::current_path(before);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(climbed_out);
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(climbed_in);
}

// Writing the statistics over the challenge file would lose every line, so
// the driver asks whether two paths lead to one regular file.
TEST(SameFile, TwoNamesOfOneRegularFile) {
  TempDir dir;
  write_file(dir / "c", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink("../c", dir / "sub/link");
  fs::create_hard_link(dir / "c", dir / "hard");
  // The relative target new resolves inside dir, so this dangling link names the same place as
  // dir/new.
  fs::create_symlink("new", dir / "dangling");
  fs::create_directory_symlink("sub", dir / "sublink");
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // A name that does not exist yet matches another only when both resolve to the same parent and
  // final name. Two different missing names, or an existing file and a missing one, do not match.
  const std::vector<Case> cases = {
      {dir / "c", dir / "c", true},
      {dir / "c", dir / "./sub/../c", true},
      {dir / "c", dir / "sub/link", true},
      {dir / "c", dir / "hard", true},
      // Not there yet: the same once resolved, a dangling link included.
      {dir / "new", dir / "sub/../new", true},
      {dir / "new", dir / "dangling", true},
      {dir / "sub/new", dir / "sublink/new", true},
      {dir / "c", dir / "d", false},
      {dir / "c", dir / "new", false},
      {dir / "new", dir / "other", false},
      {dir / "sub", dir / "sub/.", false},  // a directory is no file to lose
      {"/dev/null", "/dev/null", false},    // nor is a device
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_same_regular_file(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(SameFile, MessagesNameTheOutputsInCommandLineOrder) {
  // The second argument is named first in the message, and two equal names use the singular form.
  EXPECT_EQ(same_file_message("--stats", "--out"), "--out and --stats name the same file");
  EXPECT_EQ(same_file_message("standard output", "--evidence"),
            "--evidence and standard output name the same file");
  EXPECT_EQ(same_file_message("--evidence", "--evidence"), "--evidence names one file twice");
}

}  // namespace
}  // namespace kavor
