// The store's files: atomic replacement, corrupt files left alone, delayed
// automatic saves and the flush that runs before the process exits.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using shell::store::Store;
using shell::store::StoreCollection;

// Each test gets its own fresh directory under /tmp, made in SetUp and deleted with everything in
// it by TearDown, so tests never see each other's files.
class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a writable
    // array; it returns nullptr when the directory cannot be made.
    char tmpl[] = "/tmp/store-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Binary mode writes the bytes exactly, so tests can plant truncated JSON or bytes that are not
  // valid UTF-8.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static Json parsed(const fs::path& p) { return Json::parse(read(p)); }

  // Runs the default main context until `done` or `limit` has passed.
  template <class Pred>
  static bool iterate_until(Pred done, std::chrono::milliseconds limit = 2000ms) {
    // FALSE makes each iteration return at once instead of blocking, and the 2 ms sleep lets
    // timers come due; the final done() lets a success right at the deadline still count.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return done();
  }

  fs::path dir_;
};

TEST_F(StoreFiles, WriteReplacesTheFileInOneStepAndCreatesTheFolder) {
  fs::path path = dir_ / "nested" / "settings.json";
  ASSERT_TRUE(shell::store::write_store_file(path, Json{{"darkMode", true}}).ok());
  EXPECT_EQ(parsed(path), (Json{{"darkMode", true}}));

  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(shell::store::write_store_file(path, Json{{"zoomLevel", 1.5}}).ok());
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new inode: the content was renamed into place, not rewritten in the old file.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(parsed(path), (Json{{"zoomLevel", 1.5}}));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StoreFiles, ReadingAbsentEmptyAndMalformedFiles) {
  auto absent = shell::store::read_store_file(dir_ / "none.json");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, Json::object());

  // Each of these must fail to read, unlike the absent file above, which reads as an empty object.
  const std::pair<const char*, const char*> bad[] = {
      {"truncated", "{\"darkMode\": tr"},
      {"not_an_object", "[1, 2]"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : bad) {
    fs::path p = dir_ / (std::string(name) + ".json");
    write(p, bytes);
    auto r = shell::store::read_store_file(p);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_NE(r.error().find(p.string()), std::string::npos) << r.error();
  }
}

TEST_F(StoreFiles, CorruptFileMakesLoadFailAndIsNeverWritten) {
  fs::path path = dir_ / "settings.json";
  // A doubled comma and a 0xff byte make the content invalid; it is later compared byte for byte.
  const std::string corrupt = "{\"darkMode\": true,,\n\xff garbage";
  write(path, corrupt);

  StoreCollection stores;
  auto rid = stores.load(path, 100ms);
  ASSERT_FALSE(rid.ok());
  EXPECT_EQ(rid.error(), "failed to load store " + path.string() + ": the file is not valid JSON");
  EXPECT_FALSE(stores.find(path).has_value());

  ASSERT_TRUE(stores.flush_all().ok());
  // With an always-false predicate this just runs the loop for 300 ms, three times the 100 ms
  // delay, so any save the failed load might have scheduled would have fired.
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(read(path), corrupt);
}

TEST_F(StoreFiles, AutomaticSaveWaitsForTheDelayAndCombinesChanges) {
  fs::path path = dir_ / "settings.json";
  write(path, R"({"tocWidth": 250})");
  StoreCollection stores;
  auto rid = stores.load(path, 100ms);
  ASSERT_TRUE(rid.ok());
  EXPECT_EQ(stores.load(path, 100ms).value(), *rid) << "a loaded store is shared";
  auto store = stores.get(*rid);
  ASSERT_EQ(store->get("tocWidth"), Json(250));

  store->set("darkMode", true);
  store->set("zoomLevel", 1.2);
  EXPECT_EQ(parsed(path), (Json{{"tocWidth", 250}})) << "nothing is written at once";
  // dirty() turns false only once the delayed save has run, and the default 2000 ms limit leaves
  // ample room over the 100 ms delay.
  ASSERT_TRUE(iterate_until([&] { return !store->dirty(); }));
  EXPECT_EQ(parsed(path), (Json{{"tocWidth", 250}, {"darkMode", true}, {"zoomLevel", 1.2}}));
}

TEST_F(StoreFiles, FlushWritesAPendingChangeBeforeItsTimer) {
  fs::path path = dir_ / "settings.json";
  StoreCollection stores;
  auto rid = stores.load(path, 100ms);
  ASSERT_TRUE(rid.ok());
  stores.get(*rid)->set("zoomLevel", 2.0);
  // Loading a path that does not exist succeeds with an empty store, and no file appears until
  // something saves.
  EXPECT_FALSE(fs::exists(path));

  // What the service does on exit, right after the last change.
  ASSERT_TRUE(stores.flush_all().ok());
  EXPECT_EQ(parsed(path), (Json{{"zoomLevel", 2.0}}));
  EXPECT_FALSE(stores.get(*rid)->dirty());
}

TEST_F(StoreFiles, WithoutAutoSaveOnlySaveWrites) {
  fs::path path = dir_ / "manual.json";
  StoreCollection stores;
  // A nullopt delay turns automatic saving off, so only an explicit save or a flush writes.
  auto rid = stores.load(path, std::nullopt);
  ASSERT_TRUE(rid.ok());
  auto store = stores.get(*rid);
  store->set("a", 1);
  // Pumping the loop for 300 ms shows that no timer writes the file.
  iterate_until([] { return false; }, 300ms);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(parsed(path), (Json{{"a", 1}}));
}

TEST_F(StoreFiles, FailedSaveKeepsTheChangePending) {
  fs::path path = dir_ / "sub" / "settings.json";
  StoreCollection stores;
  auto rid = stores.load(path, std::nullopt);
  ASSERT_TRUE(rid.ok());
  stores.get(*rid)->set("a", 1);
  // The store's folder is now a regular file: every write fails.
  write(dir_ / "sub", "x");
  // flush_all reports the failure rather than dropping it.
  auto flushed = stores.flush_all();
  ASSERT_FALSE(flushed.ok());
  // rfind with position 0 only matches at the start, so the result is 0 exactly when the error
  // begins with the prefix.
  EXPECT_EQ(flushed.error().rfind("failed to save store " + path.string(), 0), 0u)
      << flushed.error();
  // The unsaved change stays marked dirty, so a later save can still write it.
  EXPECT_TRUE(stores.get(*rid)->dirty());
}

TEST_F(StoreFiles, ReloadKeepsValuesWhenTheFileBecameCorrupt) {
  fs::path path = dir_ / "settings.json";
  write(path, R"({"a": 1})");
  StoreCollection stores;
  auto store = stores.get(stores.load(path, std::nullopt).value());
  write(path, "{oops");
  // Reloading a corrupt file fails and leaves the in-memory values as they were.
  EXPECT_FALSE(store->reload().ok());
  EXPECT_EQ(store->get("a"), Json(1));
  write(path, R"({"b": 2})");
  ASSERT_TRUE(store->reload().ok());
  // A successful reload replaces the whole content rather than merging it, so the key a is gone.
  EXPECT_FALSE(store->has("a"));
  EXPECT_EQ(store->get("b"), Json(2));
}

}  // namespace
