#include "file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "shell/webview_window.h"

namespace brivane_host {

namespace {

// Whether the listing of the path's folder names it as a regular file. A link
// found there cannot be followed and does not count.
bool listed_as_regular_file(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  std::size_t cut = path.rfind('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name == "." || name == "..") return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (name != entry->d_name) continue;
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
    struct stat st;
    return ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  }
  return false;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // In a folder that may be listed but not searched the file cannot be
  // queried, yet it is there: it counts, so that reading it then shows the
  // user the access error instead of the file being passed over.
  return errno == EACCES && listed_as_regular_file(path);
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

// "soubor je příliš velký (...)" for a file found to hold at least `seen`
// bytes; a file that grew while it was read reports its present size.
shell::Error too_large(int fd, std::uint64_t seen, std::uint64_t limit) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > seen) {
    seen = static_cast<std::uint64_t>(st.st_size);
  }
  return shell::make_error(fmt::format("soubor je příliš velký ({}; lze otevřít nejvýše {})",
                                       size_text(seen), size_text(limit)));
}

// Reads the whole file into one buffer sized from fstat. A file larger than
// `limit` is refused before it is read, and one that grows past it while it is
// read is refused as soon as that shows.
shell::Result<std::string> read_all(const std::string& path, std::uint64_t limit) {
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
  auto expected = static_cast<std::uint64_t>(st.st_size);
  if (expected > limit) return too_large(fd, expected, limit);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return shell::make_error(io_error_text(errno));
  }

  // Files such as those under /proc report no size; they are read in steps.
  constexpr std::size_t kStep = 64 * 1024;
  std::string data;
  size_buffer(data, static_cast<std::size_t>(expected > 0 ? expected
                                                          : std::min<std::uint64_t>(kStep, limit)));
  std::size_t length = 0;
  for (;;) {
    if (length == data.size()) {
      // The buffer is full: probe for more before growing it.
      char probe[kStep];
      ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return shell::make_error(io_error_text(errno));
      if (n == 0) break;
      auto grown = static_cast<std::uint64_t>(length) + static_cast<std::uint64_t>(n);
      if (grown > limit) return too_large(fd, grown, limit);
      size_buffer(data, static_cast<std::size_t>(std::min<std::uint64_t>(
                            data.size() * 2 + static_cast<std::size_t>(n), limit)));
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

std::string size_text(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  unsigned __int128 scale = 1;
  while (unit + 1 < std::size(kUnits) && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  // Rounded up, so that a size just above a limit never reads as the limit.
  if (unit > 0) {
    auto tenths = static_cast<std::uint64_t>(
        (bytes * static_cast<unsigned __int128>(10) + scale - 1) / scale);
    if (tenths < 100) return fmt::format("{},{} {}", tenths / 10, tenths % 10, kUnits[unit]);
  }
  auto whole = static_cast<std::uint64_t>((bytes + scale - 1) / scale);
  if (whole >= 1024 && unit + 1 < std::size(kUnits)) return fmt::format("1,0 {}", kUnits[unit + 1]);
  return fmt::format("{} {}", whole, kUnits[unit]);
}

shell::Result<std::string> read_file_bytes(const std::string& path, std::uint64_t limit) {
  return read_all(path, limit);
}

shell::Result<std::string> read_text_file(const std::string& path, std::uint64_t limit) {
  auto data = read_all(path, limit);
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
