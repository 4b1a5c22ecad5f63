/*
 * Unit tests for the host's file commands: picking a file from the command line, reading a
 * document as text or base64, size limits, argument error texts, base64 encoding, and which
 * command names dispatch_command accepts. Most tests run inside a fresh temporary folder that
 * ScratchDir makes the working directory, so relative names in the cases resolve there. Derived
 * fixtures add special entries such as links, a FIFO, a bound socket or an unsearchable folder.
 * Commands are sent with make_request and their replies collected with wait_answer. Tests that
 * could block, hang or use up memory run the command in a child process with a time limit.
 */
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "commands.h"
#include "file_commands.h"
#include "reply_recorder.h"

namespace {

namespace fs = std::filesystem;
using brivane_host::OpenedFile;
using test_support::make_request;
using test_support::wait_answer;

// Writes the bytes in binary mode and truncates any existing file, so NUL and non-UTF-8 bytes land
// unchanged; the stream is flushed and closed when out leaves scope, before the caller touches the
// file.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A scratch folder that is also the working directory while the test runs.
class ScratchDir : public ::testing::Test {
 protected:
  // g_dir_make_tmp creates a uniquely named folder from the XXXXXX template and returns a newly
  // allocated name, which is copied into root_ and then released with g_free. The old working
  // directory is saved before switching so TearDown can go back to it.
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("cmds-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  // Restores the working directory before removing the scratch folder, so the process never stands
  // in a deleted directory; remove_all deletes the links it meets without following them.
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  // root_ is the absolute scratch folder; old_cwd_ is the directory to return to afterwards.
  fs::path root_, old_cwd_;
};

// Fills the scratch folder with one entry of each kind get_cli_file must tell apart: regular
// files, an option-like name, a name that is not UTF-8, a folder, dangling and live symlinks, a
// FIFO and a socket.
class GetCliFileTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    write_file("doc.md", "# doc\n");
    write_file("other.md", "# other\n");
    // A regular file whose name starts with two dashes, so an argument spelled like an option can
    // still name a real file.
    write_file("--help", "a file named like an option\n");
    // The name's first bytes are not valid UTF-8, so the file exists but its name cannot be taken
    // as text.
    write_file("\xff\xfe.md", "a file whose name is not UTF-8\n");
    fs::create_directory("folder");
    // Link targets resolve relative to the link's own folder; nothing-here is never created, so
    // this link dangles.
    fs::create_symlink("nothing-here", "dangling");
    fs::create_symlink("folder", "link-to-folder");
    fs::create_symlink("doc.md", "link-to-file");
    // A named pipe with owner-only rights; nothing here opens it, so no test waits for a writer.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // A listening socket leaves its file in the folder.
    socket_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    // Zero-initialised, so sun_path still ends in NUL after the copy below, which the size check
    // leaves room for.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string socket_path = (root_ / "sock").string();
    // sun_path is a fixed array; a scratch path as long as it or longer stops the fixture here
    // instead of being copied past its end.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
    // Binding creates the socket file named sock in the scratch folder; the descriptor stays open
    // until TearDown.
    ASSERT_EQ(bind(socket_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    // The descriptor is closed before the folder goes; the socket file itself is removed with the
    // rest by remove_all.
    close(socket_fd_);
    ScratchDir::TearDown();
  }
  // -1 until SetUp creates the socket.
  int socket_fd_ = -1;
};

// One get_cli_file scenario: a label for SCOPED_TRACE, the arguments after the program path, and
// the expected answer, or nullopt when no argument may be picked.
struct ScanCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  std::optional<std::string> expected;
};

// Each row expects get_cli_file to return the first argument that names a regular file, spelled
// exactly as given, and to pass over missing names, folders, dangling links, links to folders,
// FIFOs, sockets, devices, empty and non-UTF-8 names.
TEST_F(GetCliFileTest, ScanTakesTheFirstRegularFileAsGiven) {
  const ScanCase cases[] = {
      {"no arguments", {}, std::nullopt},
      {"missing, directory, then relative file; later ones unexamined",
       {"missing.md", "folder", "doc.md", "other.md"},
       "doc.md"},
      {"relative with dot segments stays as given", {"./folder/../doc.md"}, "./folder/../doc.md"},
      {"dangling link", {"dangling"}, std::nullopt},
      {"link to a directory", {"link-to-folder"}, std::nullopt},
      {"link to a file counts by its target", {"link-to-file", "doc.md"}, "link-to-file"},
      {"FIFO is skipped without opening it", {"fifo", "other.md"}, "other.md"},
      {"socket", {"sock"}, std::nullopt},
      {"device", {"/dev/null"}, std::nullopt},
      {"option-like name without a file", {"--verbose"}, std::nullopt},
      {"option-like name of an existing file", {"--verbose", "--help"}, "--help"},
      {"name that is not UTF-8 is skipped", {"\xff\xfe.md", "other.md"}, "other.md"},
      {"empty argument", {"", "doc.md"}, "doc.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program path always goes first, as in a real argument vector, since it is never a
    // candidate.
    std::vector<std::string> args{"/usr/bin/brivane"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A fresh OpenedFile per row keeps a pending path from one row out of the next.
    OpenedFile opened;
    EXPECT_EQ(brivane_host::get_cli_file(args, opened), c.expected);
  }
}

// An argument vector holding only the program path gets no answer, even when that path names an
// existing file, so args[0] is never examined.
TEST_F(GetCliFileTest, ProgramPathItselfIsNeverAnswered) {
  std::vector<std::string> args{"doc.md"};
  OpenedFile opened;
  EXPECT_EQ(brivane_host::get_cli_file(args, opened), std::nullopt);
}

// When no argument qualifies, pending_path is returned and cleared, so a second call gets nothing;
// once an argument qualifies, it wins and pending_path is left for later.
TEST_F(GetCliFileTest, PendingPathIsTakenOnceWhenNoArgumentQualifies) {
  std::vector<std::string> args{"/usr/bin/brivane", "missing.md"};
  OpenedFile opened;
  opened.pending_path = "later.md";
  EXPECT_EQ(brivane_host::get_cli_file(args, opened), "later.md");
  EXPECT_EQ(opened.pending_path, std::nullopt);
  // The first call used up the pending path, and missing.md still does not qualify.
  EXPECT_EQ(brivane_host::get_cli_file(args, opened), std::nullopt);

  // An argument that qualifies leaves the pending path alone.
  opened.pending_path = "later.md";
  // doc.md exists in the scratch folder, so it now comes ahead of the pending path.
  args.push_back("doc.md");
  EXPECT_EQ(brivane_host::get_cli_file(args, opened), "doc.md");
  EXPECT_EQ(opened.pending_path, "later.md");
}

// Moving an OpenedFile carries the pending path over and leaves the source with none.
TEST_F(GetCliFileTest, OpenedFileSurvivesAMoveIntoManagedState) {
  OpenedFile first;
  first.pending_path = "x.md";
  OpenedFile moved(std::move(first));
  EXPECT_EQ(moved.pending_path, "x.md");
  EXPECT_EQ(first.pending_path, std::nullopt);
}

// A file in a folder that others may list but not search: they cannot query
// it, yet it is there.
class UnsearchableFolderTest : public ScratchDir {
 protected:
  // Builds closed/ holding a file, a subfolder, a link and a FIFO, then sets the scratch root to
  // 0755 and closed to 0744: anyone may list closed, but only its owner may look up names inside
  // it.
  void SetUp() override {
    ScratchDir::SetUp();
    write_file("other.md", "# other\n");
    fs::create_directory("closed");
    write_file("closed/doc.md", "# doc\n");
    fs::create_directory("closed/sub");
    // The target is relative to closed/, so the link points at closed/doc.md.
    fs::create_symlink("doc.md", "closed/link.md");
    ASSERT_EQ(mkfifo("closed/fifo", 0644), 0);
    // Group and others get read and search rights on the scratch root, so an unprivileged child
    // can reach closed and meet the denial there rather than earlier.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions("closed",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override {
    fs::permissions("closed", fs::perms::owner_all);
    ScratchDir::TearDown();
  }
};

// Runs `body` in a child without the test runner's privileges: as nobody when
// the runner is root, for whom permission bits do not bind. The text starts
// with "skip: " when the child cannot be made to feel them.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  // The lambda runs in a child process with a ten-second limit. As root it drops the supplementary
  // groups first, then the group ids, then the user ids, because once the user is no longer root
  // the other two calls would be refused. It then probes closed/doc.md; only a refusal proves the
  // bits bind, otherwise the child reports a skip instead of running body.
  return test_support::run_in_child(
      [&]() -> std::string {
        if (::geteuid() == 0) {
          // The conventional nobody user and group id.
          const uid_t nobody = 65534;
          if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
              ::setresuid(nobody, nobody, nobody) != 0) {
            return std::string("skip: cannot drop to an unprivileged user: ") + g_strerror(errno);
          }
        }
        struct stat st;
        // stat needs search rights on closed; success, or a failure other than EACCES, means the
        // denial cannot be observed in this environment.
        if (::stat("closed/doc.md", &st) == 0 || errno != EACCES) {
          return "skip: the folder's permission bits do not bind here";
        }
        return body();
      },
      std::chrono::seconds(10));
}

// Expects get_cli_file to answer a file it cannot query because its name sits in an unsearchable
// folder, while still passing over the subfolder, the link, the FIFO, a missing name and the
// folder itself; reading that file then fails with the system's permission text.
TEST_F(UnsearchableFolderTest, AFileThatCannotBeQueriedIsStillAnsweredAndThenFailsToRead) {
  const ScanCase cases[] = {
      {"file in the folder", {"closed/doc.md", "other.md"}, "closed/doc.md"},
      {"directory in the folder is skipped", {"closed/sub", "closed/doc.md"}, "closed/doc.md"},
      {"link, FIFO and missing name in the folder are skipped",
       {"closed/link.md", "closed/fifo", "closed/missing.md", "other.md"},
       "other.md"},
      {"the folder itself with a trailing slash", {"closed/", "other.md"}, "other.md"},
  };
  // The whole scenario runs in the child, which gathers each answer as a string or JSON null, plus
  // the read outcome, into one JSON text for the parent to check.
  auto out = run_unprivileged([&] {
    shell::Json answers = shell::Json::array();
    for (const auto& c : cases) {
      std::vector<std::string> args{"/usr/bin/brivane"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      OpenedFile opened;
      auto answer = brivane_host::get_cli_file(args, opened);
      answers.push_back(answer ? shell::Json(*answer) : shell::Json(nullptr));
    }
    auto r = make_request("read_md_file", {{"path", "closed/doc.md"}});
    // The read is dispatched and awaited inside the child, so it runs with the dropped rights as
    // well.
    brivane_host::dispatch_command(r.request);
    auto read = wait_answer(r);
    shell::Json result{{"answers", answers}};
    // read is left out when no reply came; the comparison below then sees null and fails.
    if (read) result["read"] = {{"ok", read->ok}, {"value", read->value}};
    return result.dump();
  });
  ASSERT_TRUE(out) << "the child gave no answer";
  // substr(6) drops the "skip: " prefix and keeps only the reason.
  if (out->starts_with("skip: ")) GTEST_SKIP() << out->substr(6);
  auto result = shell::Json::parse(*out);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(result["answers"][i],
              cases[i].expected ? shell::Json(*cases[i].expected) : shell::Json(nullptr));
  }
  // The read must fail with the OS text for EACCES, whose error number is 13 on Linux.
  EXPECT_EQ(
      result["read"],
      (shell::Json{{"ok", false}, {"value", "closed/doc.md: Permission denied (os error 13)"}}));
}

// Read tests use the bare scratch folder and create their files per case.
class ReadCommandsTest : public ScratchDir {};

// Expected outcome of both read commands for one file: whether each succeeds and its answer, where
// a rejection may contain {path} for the path as sent.
struct ReadCase {
  const char* name;
  std::string file;                  // created in the scratch folder unless empty
  std::optional<std::string> bytes;  // none: no file is created
  bool text_ok;
  std::string text_answer;  // text, or the rejection with "{path}" replaced
  bool base64_ok;
  std::string base64_answer;
};

// Replaces only the first {path}, which is six characters long; a text without it comes back
// unchanged. For example, "{path}: x" with "a.md" gives "a.md: x".
std::string fill_path(std::string text, const std::string& path) {
  auto at = text.find("{path}");
  if (at != std::string::npos) text.replace(at, 6, path);
  return text;
}

// read_md_file must return the bytes unchanged only when they are valid UTF-8, with a byte-order
// mark, CR LF and NUL all kept. read_file_base64 must encode any bytes. Every row is checked under
// both path spellings, and a rejection carries the path exactly as it was sent.
TEST_F(ReadCommandsTest, AnswersAndFailureTexts) {
  const ReadCase cases[] = {
      {"missing file", "missing.md", std::nullopt, false,
       "{path}: No such file or directory (os error 2)", false,
       "{path}: No such file or directory (os error 2)"},
      {"Windows-1250 bytes", "cp1250.md", std::string("P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD"),
       false, "{path}: stream did not contain valid UTF-8", true, "UPjtbGmaIJ5sdZ1vdehr/Q=="},
      {"empty file", "empty.md", std::string(), true, "", true, ""},
      {"byte-order mark stays", "bom.md", std::string("\xEF\xBB\xBF# Nadpis\r\n"), true,
       "\xEF\xBB\xBF# Nadpis\r\n", true, "77u/IyBOYWRwaXMNCg=="},
      {"NUL bytes are valid UTF-8", "nul.md", std::string("a\0b", 3), true, std::string("a\0b", 3),
       true, "YQBi"},
      {"encoded surrogate is not UTF-8", "surrogate.md", std::string("\xED\xA0\x80"), false,
       "{path}: stream did not contain valid UTF-8", true, "7aCA"},
      {"truncated sequence at the end", "cut.md", std::string("ok \xC5"), false,
       "{path}: stream did not contain valid UTF-8", true, "b2sgxQ=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without bytes leave the file absent, so both commands must fail with the no-such-file
    // text.
    if (c.bytes) write_file(c.file, *c.bytes);
    // Both the relative form and the absolute one are answered with the path as sent.
    for (const std::string& path : {std::string(c.file), (root_ / c.file).string()}) {
      const std::tuple<const char*, bool, const std::string&> commands[] = {
          {"read_md_file", c.text_ok, c.text_answer},
          {"read_file_base64", c.base64_ok, c.base64_answer}};
      for (const auto& [command, ok, answer] : commands) {
        SCOPED_TRACE(command);
        auto r = make_request(command, {{"path", path}});
        // dispatch_command returns true when it takes the command; the reply itself arrives later
        // through wait_answer.
        ASSERT_TRUE(brivane_host::dispatch_command(r.request));
        auto got = wait_answer(r);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->ok, ok);
        EXPECT_EQ(got->value, shell::Json(fill_path(answer, path)));
        // The answer counter must read exactly one: the command neither stayed silent nor replied
        // twice.
        EXPECT_EQ(*r.answers, 1);
      }
    }
  }
}

// The answer of one command in a child process, as {"ok": ..., "value": ...},
// with "length" for a text answer, whose value is left out when it is long;
// nothing when the command did not answer within a minute, far more than a
// read takes even on a busy machine.
std::optional<shell::Json> answer_in_child(const std::string& command, const std::string& path) {
  // In the child, a missing reply becomes an empty string, which the parent turns into nullopt
  // just as it does for a child that gave nothing. A text answer reports its byte length and
  // carries the value only up to 4096 bytes, which keeps multi-megabyte texts out of the result;
  // values that are not text are always included.
  auto out = test_support::run_in_child(
      [&] {
        auto r = make_request(command, {{"path", path}});
        brivane_host::dispatch_command(r.request);
        auto answer = wait_answer(r);
        if (!answer) return std::string();
        shell::Json out{{"ok", answer->ok}};
        if (answer->value.is_string()) {
          out["length"] = answer->value.get_ref<const std::string&>().size();
        }
        if (!answer->value.is_string() || out["length"] <= 4096) out["value"] = answer->value;
        return out.dump();
      },
      std::chrono::seconds(60));
  if (!out || out->empty()) return std::nullopt;
  return shell::Json::parse(*out);
}

// Paths that are not regular files, even behind a link, must be refused with the
// not-a-regular-file text before being opened. Running each command in a child with a time limit
// turns a blocking open or an endless read into a failure instead of a hung test.
TEST_F(ReadCommandsTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  write_file("doc.md", "# doc\n");
  fs::create_directory("folder");
  // The FIFO has a .png name; the base64 read must still refuse it.
  ASSERT_EQ(mkfifo("pic.png", 0600), 0);
  fs::create_symlink("/dev/zero", "zero.png");
  fs::create_symlink("doc.md", "link.md");
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string text, base64;  // answers, or the rejection with "{path}" replaced
  } cases[] = {
      // Opening a FIFO that has no writer would block.
      {"FIFO", "pic.png", false, "{path}: není to obyčejný soubor",
       "{path}: není to obyčejný soubor"},
      // Reading a device like this one would never end.
      {"link to a device", "zero.png", false, "{path}: není to obyčejný soubor",
       "{path}: není to obyčejný soubor"},
      {"device", "/dev/zero", false, "{path}: není to obyčejný soubor",
       "{path}: není to obyčejný soubor"},
      {"directory", "folder", false, "{path}: není to obyčejný soubor",
       "{path}: není to obyčejný soubor"},
      {"link to a regular file is read as the file", "link.md", true, "# doc\n", "IyBkb2MK"},
  };
  for (const auto& c : cases) {
    // The absolute form is normalised lexically; for /dev/zero, root_ joined with an absolute path
    // yields that path itself, so both spellings are the same.
    for (const std::string& path : {c.path, (root_ / c.path).lexically_normal().string()}) {
      for (const char* command : {"read_md_file", "read_file_base64"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + command + " " + path);
        auto answer = answer_in_child(command, path);
        ASSERT_TRUE(answer) << "no answer in time";
        EXPECT_EQ((*answer)["ok"], c.ok);
        const std::string& expected = command == std::string("read_md_file") ? c.text : c.base64;
        EXPECT_EQ((*answer)["value"], shell::Json(fill_path(expected, path)));
      }
    }
  }
}

// A file of `size` bytes that are all holes: it costs no disk.
void write_sparse_file(const fs::path& path, std::uint64_t size) {
  // ftruncate extends the empty file to size without writing anything, so a read sees size zero
  // bytes; the descriptor is closed even when the truncation fails.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// The size comes from the file's metadata, so a 4 GiB sparse file is refused with its size and the
// command's limit before any byte is read, while a file exactly at the limit is read whole. One
// byte over 16 MiB shows as 17 MiB because size_text rounds up and prints whole numbers from ten
// upward.
TEST_F(ReadCommandsTest, FilesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  using brivane_host::kMaxDocumentBytes;
  using brivane_host::kMaxImageBytes;
  struct Case {
    const char* name;
    const char* command;
    std::uint64_t size;
    std::string rejection;  // empty: the file is read
  } cases[] = {
      {"document of 4 GiB", "read_md_file", std::uint64_t{4} << 30,
       "soubor je příliš velký (4,0 GiB; lze otevřít nejvýše 16 MiB)"},
      {"document one byte above the limit", "read_md_file", kMaxDocumentBytes + 1,
       "soubor je příliš velký (17 MiB; lze otevřít nejvýše 16 MiB)"},
      {"document at the limit", "read_md_file", kMaxDocumentBytes, ""},
      {"image of 4 GiB", "read_file_base64", std::uint64_t{4} << 30,
       "soubor je příliš velký (4,0 GiB; lze otevřít nejvýše 64 MiB)"},
      {"image one byte above the limit", "read_file_base64", kMaxImageBytes + 1,
       "soubor je příliš velký (65 MiB; lze otevřít nejvýše 64 MiB)"},
      {"image at the limit", "read_file_base64", kMaxImageBytes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_sparse_file("sparse.bin", c.size);
    // In a child whose memory may not grow by gigabytes, should the limit fail.
    auto answer = answer_in_child(c.command, "sparse.bin");
    ASSERT_TRUE(answer) << "no answer in time";
    if (c.rejection.empty()) {
      EXPECT_EQ((*answer)["ok"], true);
      // Every started group of three bytes gives four base64 characters; for the 64 MiB image,
      // (67108864 + 2) / 3 * 4 = 89478488.
      std::size_t expected = c.command == std::string("read_md_file")
                                 ? c.size
                                 : (c.size + 2) / 3 * 4;  // base64 of the zero bytes
      EXPECT_EQ((*answer)["length"], expected);
    } else {
      EXPECT_EQ((*answer)["ok"], false);
      EXPECT_EQ((*answer)["value"], shell::Json("sparse.bin: " + c.rejection));
    }
  }
}

// When given a limit, read_text_file must stop once the bytes read pass it, even though the file
// reported size 0, and must answer the too-large text ending with the limit as size_text writes
// it. With a limit of 0, any non-empty content passes the limit.
TEST_F(ReadCommandsTest, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  // Files under /proc report no size, so only the read itself finds out how
  // long they are; this one is longer than the limit given here.
  for (std::uint64_t limit : {0, 100}) {
    SCOPED_TRACE(limit);
    auto text = brivane_host::read_text_file("/proc/self/status", limit);
    ASSERT_FALSE(text);
    // rfind starting at position 0 can only match at the very start, so this checks a prefix.
    EXPECT_EQ(text.error().rfind("soubor je příliš velký (", 0), 0u) << text.error();
    EXPECT_TRUE(
        text.error().ends_with("; lze otevřít nejvýše " + brivane_host::size_text(limit) + ")"))
        << text.error();
  }
}

// size_text rounds up. Below 1024 it prints plain bytes; otherwise it uses the largest binary
// unit, with one decimal after a comma below ten and a whole number from ten up. For example, 1025
// bytes is 1.0009 KiB, rounded up to 1,1 KiB, and one byte under 1 GiB rounds up to 1024 MiB,
// which is shown as 1,0 GiB.
TEST(SizeText, BinaryUnitsWithADecimalCommaRoundedUp) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1,0 KiB"},
      {1536, "1,5 KiB"},
      {1025, "1,1 KiB"},
      {10189, "10 KiB"},  // 9.95 KiB: one decimal would round up to ten
      {std::uint64_t{16} << 20, "16 MiB"},
      {(std::uint64_t{1} << 30) - 1, "1,0 GiB"},
      {std::uint64_t{4} << 30, "4,0 GiB"},
      {~std::uint64_t{0}, "16 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(brivane_host::size_text(bytes), text) << bytes;
}

// Each read_md_file request reads the file afresh, so a rewrite between two requests, here a
// longer text replacing a shorter one, is seen by the second.
TEST_F(ReadCommandsTest, EveryReadSeesTheFileAsItIsNow) {
  write_file("doc.md", "first");
  auto a = make_request("read_md_file", {{"path", "doc.md"}});
  brivane_host::dispatch_command(a.request);
  EXPECT_EQ(wait_answer(a)->value, "first");
  write_file("doc.md", "second, longer");
  auto b = make_request("read_md_file", {{"path", "doc.md"}});
  brivane_host::dispatch_command(b.request);
  EXPECT_EQ(wait_answer(b)->value, "second, longer");
}

// A text of 3 MiB plus 7 bytes, with a newline every 4096 bytes, must come back byte for byte; the
// extra 7 bytes leave a short tail after the whole mebibytes.
TEST_F(ReadCommandsTest, LargeFileIsReadWhole) {
  std::string bytes(3 * 1024 * 1024 + 7, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = '\n';
  write_file("big.md", bytes);
  auto text = brivane_host::read_text_file("big.md");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, bytes);
}

TEST_F(ReadCommandsTest, FileOfUnknownSizeIsReadToItsEnd) {
  // /proc files report size 0; the reader must not trust that.
  auto bytes = brivane_host::read_file_bytes("/proc/self/status");
  ASSERT_TRUE(bytes);
  // Only the Name: field is checked, since the rest of the status file changes from read to read.
  EXPECT_NE(bytes->find("Name:"), std::string::npos);
}

// One malformed arguments object; when bytes_payload is set, a raw body is sent and args is null.
struct ArgCase {
  const char* name;
  shell::Json args;
  bool bytes_payload;
  std::string reason;  // "{cmd}" stands for the command name
};

// Both read commands must reject a path that is not a string, is absent, or comes with a bytes
// payload. Each reply is the invalid args prefix naming path and the command, followed by the
// reason.
TEST(ArgumentErrors, PathArgumentTexts) {
  const ArgCase cases[] = {
      {"number", {{"path", 5}}, false, "invalid type: integer `5`, expected a string"},
      {"negative number", {{"path", -3}}, false, "invalid type: integer `-3`, expected a string"},
      {"floating point",
       {{"path", 1.5}},
       false,
       "invalid type: floating point `1.5`, expected a string"},
      {"boolean", {{"path", true}}, false, "invalid type: boolean `true`, expected a string"},
      {"null", {{"path", nullptr}}, false, "invalid type: null, expected a string"},
      {"array",
       {{"path", shell::Json::array({"a.md"})}},
       false,
       "invalid type: sequence, expected a string"},
      {"object", {{"path", {{"p", "a.md"}}}}, false, "invalid type: map, expected a string"},
      {"missing", shell::Json::object(), false, "command {cmd} missing required key path"},
      {"other keys only", {{"Path", "a.md"}}, false, "command {cmd} missing required key path"},
      {"bytes payload", nullptr, true,
       "command {cmd} expected a value for key path but the IPC call used a bytes payload"},
  };
  for (const char* command : {"read_md_file", "read_file_base64"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      auto r = make_request(command, c.args);
      // A non-empty body turns the request into a bytes call.
      if (c.bytes_payload) r.request.body = shell::Bytes{1, 2, 3};
      ASSERT_TRUE(brivane_host::dispatch_command(r.request));
      auto answer = wait_answer(r);
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok);
      std::string reason = c.reason;
      // Only the first {cmd}, which is five characters long, is replaced with the command name.
      if (auto at = reason.find("{cmd}"); at != std::string::npos) reason.replace(at, 5, command);
      EXPECT_EQ(answer->value, shell::Json("invalid args `path` for command `" +
                                           std::string(command) + "`: " + reason));
    }
  }
}

// Inputs of zero to six bytes cover each remainder modulo 3: a remainder of 1 leaves two padding
// signs, a remainder of 2 leaves one, and none is left when the length divides evenly.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(brivane_host::base64_encode(in), out) << in;
}

// Because 131 is odd, i * 131 % 256 passes through all 256 byte values. The output must be pure
// base64 alphabet with no line breaks, of length (200000 + 2) / 3 * 4 = 266668, and GLib's decoder
// must give back the input.
TEST(Base64, LongBinaryHasNoLineBreaksAndDecodesBack) {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 256);
  std::string encoded = brivane_host::base64_encode(bytes);
  EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  gsize length = 0;
  guchar* decoded = g_base64_decode(encoded.c_str(), &length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), bytes);
  g_free(decoded);
}

// dispatch_command must decline any name that is not exactly one of its commands: changed case,
// stray spaces, a trailing newline or NUL, a shortened name, a plugin-style name and the empty
// name all return false and never answer.
TEST(DispatchCommand, OnlyTheFiveExactNamesAreTaken) {
  // The last name is built with an explicit length of 11, so its trailing NUL stays part of the
  // string.
  const std::string declined[] = {"Get_cli_file",
                                  "READ_MD_FILE",
                                  "read_md_file ",
                                  " print_page",
                                  "export_pdf\n",
                                  "export",
                                  "read_file",
                                  "plugin:fs|read_file",
                                  "",
                                  std::string("print_page\0", 11)};
  for (const std::string& name : declined) {
    SCOPED_TRACE(name);
    auto r = make_request(name, {{"path", "x"}});
    EXPECT_FALSE(brivane_host::dispatch_command(r.request));
    // Runs the main loop for 5 ms with a predicate that never holds, giving any queued reply time
    // to arrive before checking that none did.
    test_support::run_main_until([] { return false; }, std::chrono::milliseconds(5));
    EXPECT_FALSE(r.answer->has_value());
  }
}

TEST(DispatchCommand, TakenCommandsAnswerOnce) {
  // Without a window: get_cli_file still answers (no program arguments here),
  // the window commands reject with the shell's text.
  struct Case {
    const char* name;
    bool ok;
    shell::Json value;
  } cases[] = {
      {"get_cli_file", true, nullptr},
      {"read_md_file", false,
       "invalid args `path` for command `read_md_file`: command read_md_file missing required "
       "key path"},
      {"read_file_base64", false,
       "invalid args `path` for command `read_file_base64`: command read_file_base64 missing "
       "required key path"},
      {"print_page", false,
       "invalid args `webviewWindow` for command `print_page`: the calling page is not the page "
       "of a window"},
      {"export_pdf", false,
       "invalid args `webviewWindow` for command `export_pdf`: the calling page is not the page "
       "of a window"},
  };
  // Every accepted command must reply exactly once, whether it succeeds or rejects its arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make_request(c.name);
    EXPECT_TRUE(brivane_host::dispatch_command(r.request));
    auto answer = wait_answer(r);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.value);
    EXPECT_EQ(*r.answers, 1);
  }
}

}  // namespace
