// The synchronous native commands: the start-up file, a file as text, a file
// as base64, and printing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "opened_file.h"
#include "shell/command.h"
#include "shell/result.h"

namespace brivane_host {

// True for a regular file, links followed. Directories, links to them,
// dangling links, missing paths, FIFOs, sockets and devices are not. A path
// that may not be queried because access is denied is judged by its folder's
// listing, where a link does not count.
bool is_regular_file(const std::string& path);

// The first argument after the program path that names a regular file, exactly
// as given; otherwise the pending path taken out of `opened`. Arguments that
// are not valid UTF-8 are skipped.
std::optional<std::string> get_cli_file(std::span<const std::string> args, OpenedFile& opened);

// "{message} (os error {code})".
std::string io_error_text(int code);

// The largest files the read commands take in: a document for read_md_file,
// an image for read_file_base64. A larger file is refused before it is read,
// so that no file can hold the window for long or exhaust the memory.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{16} << 20;  // 16 MiB
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{64} << 20;     // 64 MiB

// A size in binary units with a decimal comma, rounded up: "1023 B",
// "1,5 MiB", "16 MiB", "4,0 GiB" (one decimal below ten, whole numbers above).
std::string size_text(std::uint64_t bytes);

// The whole file, which must be valid UTF-8, unchanged (a byte-order mark
// stays). Anything but a regular file (links followed) is refused without
// waiting for it, and so is a file of more than `limit` bytes. Error: the
// system error text (without the path).
shell::Result<std::string> read_text_file(const std::string& path,
                                          std::uint64_t limit = kMaxDocumentBytes);
// All bytes of the file, refused as above. Error: the system error text
// (without the path).
shell::Result<std::string> read_file_bytes(const std::string& path,
                                           std::uint64_t limit = kMaxImageBytes);

// Standard base64 (RFC 4648): padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// "runtime error: " + the shell's text.
std::string shell_error_text(const std::string& error);

// The commands; each answers through the request's reply.
void get_cli_file(const shell::CommandRequest& request, std::span<const std::string> args,
                  OpenedFile* opened);
void read_md_file(const shell::CommandRequest& request);
void read_file_base64(const shell::CommandRequest& request);
void print_page(const shell::CommandRequest& request);

}  // namespace brivane_host
