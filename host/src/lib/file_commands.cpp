#include "lib/file_commands.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shell/webview_window.h"

namespace brivane_host {

bool is_regular_file(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> get_cli_file(std::span<const std::string> args, OpenedFile& opened) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!g_utf8_validate_len(arg.data(), arg.size(), nullptr)) continue;
    if (is_regular_file(arg)) return arg;
  }
  std::lock_guard guard(opened.lock);
  return std::exchange(opened.pending_path, std::nullopt);
}

std::string io_error_text(int code) {
  return fmt::format("{} (os error {})", g_strerror(code), code);
}

namespace {

constexpr const char* kNotRegularFileText = "není to obyčejný soubor";

// Sizes `buffer` to `size` bytes. A large buffer is first marked for huge
// pages: filling it then takes a few hundred page faults instead of one per
// 4 KiB, which is most of the time a large read costs.
void size_buffer(std::string& buffer, std::size_t size) {
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  if (size >= 2 * kHugePage && buffer.capacity() < size) {
    buffer.reserve(size);
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    // Advisory only: without huge pages the buffer is simply filled as usual.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  buffer.resize(size);
}

// Reads the whole file into one buffer sized from fstat; a file that grows
// while it is read is still read to its end.
shell::Result<std::string> read_all(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return shell::make_error("file name contained an unexpected NUL byte");
  }
  // Opening a FIFO without a writer, or some devices, would block the window
  // for good; what is opened is looked at first, and only a regular file is
  // read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return shell::make_error(io_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) return shell::make_error(io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return shell::make_error(kNotRegularFileText);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return shell::make_error(io_error_text(errno));
  }

  std::string data;
  auto expected = static_cast<std::size_t>(st.st_size);
  size_buffer(data, expected > 0 ? expected : 64 * 1024);
  std::size_t length = 0;
  for (;;) {
    if (length == data.size()) {
      // The expected size is reached: probe for more before growing the buffer.
      char probe[64 * 1024];
      ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return shell::make_error(io_error_text(errno));
      if (n == 0) break;
      size_buffer(data, data.size() * 2 + static_cast<std::size_t>(n));
      std::memcpy(data.data() + length, probe, static_cast<std::size_t>(n));
      length += static_cast<std::size_t>(n);
      continue;
    }
    ssize_t n = ::read(fd, data.data() + length, data.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::make_error(io_error_text(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  data.resize(length);
  return data;
}

// GLib's validator refuses NUL bytes, which are valid UTF-8; validate the runs
// between them (a NUL never sits inside a multi-byte sequence).
bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(end - p));
    const char* run_end = nul ? static_cast<const char*>(nul) : end;
    if (!g_utf8_validate_len(p, static_cast<gsize>(run_end - p), nullptr)) return false;
    p = nul ? run_end + 1 : end;
  }
  return true;
}

void reject_text(const shell::CommandRequest& request, const std::string& text) {
  request.reply.reject(shell::text_to_json_value(text));
}

}  // namespace

shell::Result<std::string> read_file_bytes(const std::string& path) { return read_all(path); }

shell::Result<std::string> read_text_file(const std::string& path) {
  auto data = read_all(path);
  if (!data) return data;
  if (!is_valid_utf8(*data)) return shell::make_error("stream did not contain valid UTF-8");
  return data;
}

std::string base64_encode(std::string_view bytes) {
  // Room for the encoder's worst case without line breaks.
  std::string out;
  size_buffer(out, (bytes.size() / 3 + 1) * 4 + 4);
  gint state = 0, save = 0;
  gsize n = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE,
                                 out.data(), &state, &save);
  n += g_base64_encode_close(FALSE, out.data() + n, &state, &save);
  out.resize(n);
  return out;
}

std::string shell_error_text(const std::string& error) { return "runtime error: " + error; }

void get_cli_file(const shell::CommandRequest& request, std::span<const std::string> args,
                  OpenedFile* opened) {
  OpenedFile none;
  shell::reply_optional_text(request.reply, get_cli_file(args, opened ? *opened : none));
}

void read_md_file(const shell::CommandRequest& request) {
  auto path = shell::command_text_arg(request, "read_md_file", "path");
  if (!path) return reject_text(request, path.error());
  auto text = read_text_file(*path);
  if (!text) return reject_text(request, fmt::format("{}: {}", *path, text.error()));
  // Moved into the answer: a large file is not copied once more here.
  request.reply.resolve(shell::Json(std::move(text).value()));
}

void read_file_base64(const shell::CommandRequest& request) {
  auto path = shell::command_text_arg(request, "read_file_base64", "path");
  if (!path) return reject_text(request, path.error());
  auto bytes = read_file_bytes(*path);
  if (!bytes) return reject_text(request, fmt::format("{}: {}", *path, bytes.error()));
  std::string encoded = base64_encode(*bytes);
  bytes = std::string();  // the raw bytes are not needed while the answer travels
  request.reply.resolve(shell::Json(std::move(encoded)));
}

void print_page(const shell::CommandRequest& request) {
  auto window = shell::command_window_arg(request, "print_page", "webviewWindow");
  if (!window) return reject_text(request, window.error());
  auto posted = (*window)->eval("window.print()");
  if (!posted) return reject_text(request, shell_error_text(posted.error()));
  request.reply.resolve(nullptr);
}

}  // namespace brivane_host
