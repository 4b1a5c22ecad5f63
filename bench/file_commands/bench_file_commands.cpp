// Throughput of the file commands on files of 1 MiB and of the largest sizes
// they take (16 MiB documents, 64 MiB images), in MB/s, beside the raw read
// floor (`cat` to /dev/null) of the same file in the same run. Prints a table;
// asserts nothing.
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "file_commands.h"
#include "shell/command.h"

#ifdef BENCH_WITH_PAGE
#include "harness.h"
namespace e2e {
void init_process_environment();
}
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& body, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Markdown-like UTF-8 text with Czech letters on every line.
void write_document(const fs::path& path, std::size_t size) {
  std::string line;
  std::string out;
  out.reserve(size);
  for (std::size_t n = 0; out.size() < size; ++n) {
    line = (n % 40 == 0) ? "\n## Kapitola " + std::to_string(n / 40) + "\n\n"
                         : "Řádek " + std::to_string(n) +
                               ": příliš žluťoučký kůň úpěl ďábelské ódy, `kód` a **tučně**.\n";
    out += line;
  }
  out.resize(size);
  // Do not end inside a multi-byte sequence.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
  std::ofstream(path, std::ios::binary) << out;
}

void cat_to_null(const fs::path& path) {
  const gchar* argv[] = {"cat", path.c_str(), nullptr};
  gint status = 0;
  g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
               nullptr, nullptr, &status, nullptr);
}

// The whole host command: dispatch, read, encode, build the JSON answer and
// deliver it through the main loop.
void host_command(const std::string& name, const fs::path& path) {
  bool done = false;
  shell::CommandRequest request;
  request.name = name;
  request.body = shell::Json{{"path", path.string()}};
  request.reply = shell::Reply(
      [&done](bool ok, shell::Json value) {
        if (!ok) std::fprintf(stderr, "%s failed: %s\n", "command", value.dump().c_str());
        done = true;
      },
      name);
  brivane_host::dispatch_command(std::move(request));
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// read_md_file refuses files above the document limit.
bool takes_text(std::size_t size) { return size <= brivane_host::kMaxDocumentBytes; }

// One table row; a speed of 0 was not measured and shows as "-".
void print_row(std::size_t size, double raw, double text, double b64) {
  auto cell = [](double v, const char* format) {
    return v > 0 ? fmt::format(fmt::runtime(format), v) : std::string("-");
  };
  std::printf("%-8s %12.0f %14s %16s %10s %12s\n", (std::to_string(size >> 20) + " MiB").c_str(),
              raw, cell(text, "{:.0f}").c_str(), cell(b64, "{:.0f}").c_str(),
              cell(text / raw, "{:.2f}").c_str(), cell(b64 / raw, "{:.2f}").c_str());
}

}  // namespace

int main() {
#ifdef BENCH_WITH_PAGE
  e2e::init_process_environment();
  bool with_page = gtk_init_check(nullptr, nullptr);
#endif
  gchar* tmp = g_dir_make_tmp("bench-files-XXXXXX", nullptr);
  fs::path dir = tmp;
  g_free(tmp);

  struct Row {
    std::size_t size;
    fs::path file;
    double raw = 0, text_host = 0, b64_host = 0;
  };
  std::vector<Row> rows;
  for (std::size_t size : {std::size_t(1) << 20, std::size_t(brivane_host::kMaxDocumentBytes),
                           std::size_t(brivane_host::kMaxImageBytes)}) {
    Row row;
    row.file = dir / ("doc-" + std::to_string(size >> 20) + "MB.md");
    write_document(row.file, size);
    row.size = fs::file_size(row.file);
    rows.push_back(row);
  }

  for (auto& row : rows) {
    int runs = row.size > (64u << 20) ? 3 : 5;
    cat_to_null(row.file);  // warm the page cache for every reader alike
    row.raw = mb(row.size) / seconds_of([&] { cat_to_null(row.file); }, runs);
    if (takes_text(row.size)) {
      row.text_host =
          mb(row.size) / seconds_of([&] { host_command("read_md_file", row.file); }, runs);
    }
    row.b64_host =
        mb(row.size) / seconds_of([&] { host_command("read_file_base64", row.file); }, runs);
  }

  std::printf("\nfile commands in the host, MB/s (best of several runs; file in the page cache)\n");
  std::printf("%-8s %12s %14s %16s %10s %12s\n", "file", "raw cat", "read_md_file",
              "read_file_base64", "md/raw", "base64/raw");
  for (const auto& row : rows) {
    print_row(row.size, row.raw, row.text_host, row.b64_host);
  }
  std::fflush(stdout);

#ifdef BENCH_WITH_PAGE
  // Through the bridge into the page; each row is printed when measured, so a
  // failure in a later row keeps the earlier ones.
  if (with_page) {
    std::printf("\nthrough the bridge into the page, MB/s (timed in the page)\n");
    std::printf("%-8s %12s %14s %16s %10s %12s\n", "file", "raw cat", "read_md_file",
                "read_file_base64", "md/raw", "base64/raw");
    std::fflush(stdout);
    try {
      e2e::Options options;
      options.wait_for_content = false;
      e2e::Harness harness({}, options);
      for (auto& row : rows) {
        int runs = row.size > (64u << 20) ? 2 : 4;
        double speed[2] = {0, 0};
        int column = 0;
        for (const char* command : {"read_md_file", "read_file_base64"}) {
          if (column == 0 && !takes_text(row.size)) {
            ++column;
            continue;
          }
          double best = 1e300;
          for (int i = 0; i < runs; ++i) {
            e2e::Json ms = harness.eval(
                std::string("const t = performance.now(); const s = await "
                            "hostBridge.callCommand('") +
                    command + "', {path: " + e2e::Json(row.file.string()).dump() +
                    "}); if (!s.length) throw new Error('empty'); return performance.now() - t;",
                600);
            best = std::min(best, ms.get<double>() / 1000.0);
          }
          speed[column++] = mb(row.size) / best;
        }
        print_row(row.size, row.raw, speed[0], speed[1]);
        std::fflush(stdout);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page measurement stopped: %s\n", e.what());
    }
  }
#endif
  fs::remove_all(dir);
  return 0;
}
