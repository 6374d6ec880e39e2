// Which request targets the browser app's folder serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web_gui/static_files.h"

namespace {

namespace fs = std::filesystem;

// A served folder with an index, a file in a subfolder and a link out of
// it, beside a secret file outside.
class StaticFilesTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  // Builds the tree once for every parameter case; the process id in the name keeps runs in
  // parallel apart, and the removal first clears what an earlier run with the same id left, so the
  // link can be created again.
  static void SetUpTestSuite() {
    base = fs::temp_directory_path() / ("lumak2-static-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "web" / "js");
    std::ofstream(base / "web" / "index.html") << "index";
    std::ofstream(base / "web" / "js" / "a b.js") << "js";
    std::ofstream(base / "secret.txt") << "secret";
    // The link sits inside the served folder but points at the secret outside it, so "/link.txt"
    // must serve nothing.
    fs::create_symlink(base / "secret.txt", base / "web" / "link.txt");
  }
  static void TearDownTestSuite() { fs::remove_all(base); }
  static inline fs::path base;
};

// Target, and the file it serves relative to the folder ("" for none).
TEST_P(StaticFilesTest, Resolve) {
  const auto [target, expected] = GetParam();
  const auto file = Lumak2::web::ResolveStaticFile((base / "web").string(), target);
  if (std::string(expected).empty()) {
    // The message is only built when the check fails, so `*file` is only read when a file was
    // returned.
    EXPECT_FALSE(file) << target << " served " << *file;
  } else {
    ASSERT_TRUE(file) << target;
    // Compared with the canonical path, so a temporary folder reached through a link still
    // matches.
    EXPECT_EQ(*file, fs::canonical(base / "web" / expected));
  }
}

// The query is dropped and escapes are decoded, while a folder target, encoded dot-dots or
// backslashes, links out, NUL bytes, broken escapes and a missing leading slash give no file.
INSTANTIATE_TEST_SUITE_P(
    Targets, StaticFilesTest,
    ::testing::Values(std::pair{"/", "index.html"}, std::pair{"/index.html?v=1", "index.html"},
                      std::pair{"/js/a%20b.js", "js/a b.js"}, std::pair{"/js/", ""},
                      std::pair{"/../secret.txt", ""}, std::pair{"/%2e%2e/secret.txt", ""},
                      std::pair{"/js/..%2F..%2Fsecret.txt", ""},
                      std::pair{"/js%5c..%5c..%5csecret.txt", ""}, std::pair{"/link.txt", ""},
                      std::pair{"/missing.html", ""}, std::pair{"/index.html%00.js", ""},
                      std::pair{"/bad%zz", ""}, std::pair{"/bad%2", ""},
                      std::pair{"index.html", ""}));

TEST(StaticFiles, UnsetRootServesNothing) {
  EXPECT_FALSE(Lumak2::web::ResolveStaticFile("", "/index.html"));
}

TEST(StaticFiles, ContentTypes) {
  // The type follows the extension; an unknown one falls back to octet-stream.
  EXPECT_EQ(Lumak2::web::ContentTypeOf("a/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Lumak2::web::ContentTypeOf("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(Lumak2::web::ContentTypeOf("x.bin"), "application/octet-stream");
}

}  // namespace
