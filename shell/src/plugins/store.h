// The key-value stores behind the store service: one JSON object per file,
// saved atomically, some time after the last change or on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace shell::store {

// The stored object; an absent file is an empty store. A file that is not a
// JSON object is an error, and the file is left as it is.
Result<Json> read_store_file(const std::filesystem::path& path);

// Replaces the file in one step (write to a temporary file, then rename), creating
// the folder when needed.
Result<void> write_store_file(const std::filesystem::path& path, const Json& data);

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Without a delay, changes are written only by save() and flush().
  Store(std::filesystem::path path, Json data, std::optional<std::chrono::milliseconds> auto_save);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool has(const std::string& key) const;
  bool remove(const std::string& key);
  void clear();
  Json snapshot() const;
  // Reads the file again; on error the values in memory stay.
  Result<void> reload();

  // Writes now and cancels a pending automatic save.
  Result<void> save();
  // Writes only when a change has not been written yet.
  Result<void> flush();
  bool dirty() const;

 private:
  void changed();       // under mutex_
  void cancel_timer();  // under mutex_
  static int on_timer(void* data);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Json data_;
  std::optional<std::chrono::milliseconds> auto_save_;
  bool dirty_ = false;
  unsigned timer_ = 0;
};

// The loaded stores of one application, by resource id.
class StoreCollection {
 public:
  // The store for `path`, loading it on first use; a store already loaded is
  // returned as it is.
  Result<std::uint64_t> load(const std::filesystem::path& path,
                             std::optional<std::chrono::milliseconds> auto_save);
  std::optional<std::uint64_t> find(const std::filesystem::path& path) const;
  std::shared_ptr<Store> get(std::uint64_t rid) const;
  // Writes every store with unsaved changes; the first error is returned.
  Result<void> flush_all();

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Store>> stores_;
};

}  // namespace shell::store
