// The synchronous native commands: the start-up file, a file as text, a file
// as base64, and printing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/opened_file.h"
#include "shell/command.h"
#include "shell/result.h"

namespace brivane_host {

// True for a regular file, links followed. Directories, links to them,
// dangling links, missing paths, FIFOs, sockets and devices are not.
bool is_regular_file(const std::string& path);

// The first argument after the program path that names a regular file, exactly
// as given; otherwise the pending path taken out of `opened`. Arguments that
// are not valid UTF-8 are skipped.
std::optional<std::string> get_cli_file(std::span<const std::string> args, OpenedFile& opened);

// "{message} (os error {code})".
std::string io_error_text(int code);

// The whole file, which must be valid UTF-8, unchanged (a byte-order mark
// stays). Anything but a regular file (links followed) is refused without
// waiting for it. Error: the system error text (without the path).
shell::Result<std::string> read_text_file(const std::string& path);
// All bytes of the file, refused as above. Error: the system error text
// (without the path).
shell::Result<std::string> read_file_bytes(const std::string& path);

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
