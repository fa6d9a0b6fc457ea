/*
 * Runs the asset generator program as a child process on a temporary page folder and checks its
 * exit status, its combined output and the files it writes. It must fail clearly without the page
 * folder or without its top-level index.html, and two runs must give byte-identical output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct GeneratorRun {
  int status;
  std::string output;  // stdout and stderr
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The shell merges stderr into stdout; the status is the exit code, or -1 when the child did not
// exit normally or popen failed.
GeneratorRun run_generator(const fs::path& page, const fs::path& out) {
  const std::string cmd =
      std::string("'") + ZORVIN_ASSETGEN + "' --page-dir " + quoted(page) +
      " --out-cpp " + quoted(out / "set.cpp") + " --out-blob " +
      quoted(out / "set.bin") + " --function ns::set --symbol test_set 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and tests apart; removing first clears
    // leftovers of an earlier run.
    dir_ = fs::temp_directory_path() /
           ("zorvin-assetgen-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Generator, FailsClearlyWithoutThePageFolder) {
  const GeneratorRun r = run_generator(dir_ / "no-such-page", dir_ / "out");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
  // A failed run leaves no generated source behind.
  EXPECT_FALSE(fs::exists(dir_ / "out" / "set.cpp"));
}

TEST_F(Generator, FailsClearlyWithoutIndexHtml) {
  fs::create_directories(dir_ / "page" / "sub");
  std::ofstream(dir_ / "page" / "app.js") << "1";
  // Only an index.html at the top of the page folder counts.
  std::ofstream(dir_ / "page" / "sub" / "index.html") << "<p>";  // not the top
  const GeneratorRun r = run_generator(dir_ / "page", dir_ / "out");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("has no index.html"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "set.cpp"));
}

TEST_F(Generator, OutputIsReproducible) {
  const GeneratorRun first = run_generator(ZORVIN_FIXTURE_PAGE, dir_ / "out");
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string cpp = slurp(dir_ / "out" / "set.cpp");
  const std::string blob = slurp(dir_ / "out" / "set.bin");
  const GeneratorRun second = run_generator(ZORVIN_FIXTURE_PAGE, dir_ / "out");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(slurp(dir_ / "out" / "set.cpp"), cpp);
  EXPECT_EQ(slurp(dir_ / "out" / "set.bin"), blob);
  // The summary shows fewer streams than files, as identical files share one stream.
  EXPECT_NE(first.output.find("20 files, 17 streams"), std::string::npos)
      << first.output;
}

}  // namespace
