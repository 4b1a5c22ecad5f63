// The host's one managed state: a file path waiting to be opened.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivane_host {

struct OpenedFile {
  OpenedFile() = default;
  // Movable so that it can be handed to the shell's managed state; a moved-from
  // value is left empty with a lock of its own.
  OpenedFile(OpenedFile&& other) noexcept : pending_path(std::move(other.pending_path)) {
    other.pending_path.reset();
  }
  OpenedFile& operator=(OpenedFile&&) = delete;

  std::mutex lock;
  std::optional<std::string> pending_path;
};

}  // namespace brivane_host
