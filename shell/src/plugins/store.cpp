/*
 * Keeps JSON-object stores in memory and on disk. read_store_file and write_store_file convert
 * between a file and one JSON object. A Store holds that object under its mutex; each change marks
 * it dirty and, when an auto-save delay is set, restarts a GLib timeout that writes the file
 * later. save and flush write on demand. StoreCollection hands out numeric resource ids, one store
 * per path, and the timer reaches a Store only through a weak reference taken from the shared_ptr
 * that owns it.
 */
#include "store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <utility>

#include "shell/gobject_ptr.h"

namespace shell::store {

Result<Json> read_store_file(const std::filesystem::path& path) {
  gchar* raw = nullptr;
  gsize length = 0;
  GError* raw_error = nullptr;
  if (!g_file_get_contents(path.c_str(), &raw, &length, &raw_error)) {
    GErrorPtr error(raw_error);
    // A missing file is not an error: it loads as an empty store, and the first save creates it.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return Json::object();
    return make_error("failed to read store " + path.string() + ": " + error->message);
  }
  GCharPtr contents(raw);
  // With exceptions disabled, invalid text becomes a discarded value instead of throwing; the
  // explicit length bounds the parse to the bytes read.
  Json data = Json::parse(contents.get(), contents.get() + length, nullptr, false);
  if (data.is_discarded()) {
    return make_error("failed to load store " + path.string() + ": the file is not valid JSON");
  }
  if (!data.is_object()) {
    return make_error("failed to load store " + path.string() +
                      ": the file does not hold a JSON object");
  }
  return data;
}

Result<void> write_store_file(const std::filesystem::path& path, const Json& data) {
  std::string folder = path.parent_path().string();
  // Folders are created with owner-only permissions; an empty parent, as for a bare file name,
  // skips this step.
  if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return make_error("failed to save store " + path.string() + ": cannot create folder " + folder +
                      ": " + g_strerror(errno));
  }
  // Two-space indentation; invalid UTF-8 in strings is replaced rather than making dump throw.
  std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace);
  GError* raw_error = nullptr;
  // CONSISTENT writes a temporary file and renames it over the old one, so a
  // crash leaves either the old or the new file, never a torn one.
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &raw_error)) {
    GErrorPtr error(raw_error);
    return make_error("failed to save store " + path.string() + ": " + error->message);
  }
  return {};
}

Store::Store(std::filesystem::path path, Json data,
             std::optional<std::chrono::milliseconds> auto_save)
    : path_(std::move(path)), data_(std::move(data)), auto_save_(auto_save) {}

// Removing the pending timeout keeps it from firing for a store that is gone, and its destroy
// notify frees the weak-pointer box.
Store::~Store() {
  std::lock_guard lock(mutex_);
  cancel_timer();
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Returns a copy, so later sets do not change the caller's value.
  return *it;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  // Setting an existing key replaces its value; every set counts as a change, even with an equal
  // value.
  data_[key] = std::move(value);
  changed();
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  bool removed = data_.erase(key) > 0;
  // Removing an absent key is not a change and schedules no write.
  if (removed) changed();
  return removed;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
  changed();
}

Json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

Result<void> Store::reload() {
  // The file is read before locking, so disk access does not block other calls; a failed read
  // leaves data_ and dirty_ untouched.
  auto data = read_store_file(path_);
  if (!data) return make_error(data.error());
  std::lock_guard lock(mutex_);
  data_ = std::move(data).value();
  // Unsaved changes in memory are dropped in favour of the file, so the pending write is cancelled
  // as well.
  dirty_ = false;
  cancel_timer();
  return {};
}

Result<void> Store::save() {
  std::lock_guard lock(mutex_);
  cancel_timer();
  // Writes even when nothing changed; on failure dirty_ keeps its old value, so a later flush
  // tries again.
  auto written = write_store_file(path_, data_);
  if (written) dirty_ = false;
  return written;
}

Result<void> Store::flush() {
  std::lock_guard lock(mutex_);
  // Nothing changed since the last successful write, so the disk is not touched.
  if (!dirty_) return {};
  cancel_timer();
  auto written = write_store_file(path_, data_);
  if (written) dirty_ = false;
  return written;
}

bool Store::dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

void Store::changed() {
  dirty_ = true;
  if (!auto_save_) return;
  // Every change restarts the delay, so a burst of changes is one write.
  cancel_timer();
  // The timeout holds a heap-allocated weak_ptr rather than `this`, so a store destroyed before
  // the delay ends is skipped; the destroy notify frees the box. With 100 ms, sets at 0 and 50 ms
  // give one write at about 150 ms.
  auto* self = new std::weak_ptr<Store>(weak_from_this());
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(auto_save_->count()),
                              &Store::on_timer, self,
                              [](gpointer p) { delete static_cast<std::weak_ptr<Store>*>(p); });
}

void Store::cancel_timer() {
  // Zero means no timeout is pending.
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
}

int Store::on_timer(void* data) {
  auto store = static_cast<std::weak_ptr<Store>*>(data)->lock();
  if (!store) return G_SOURCE_REMOVE;
  std::lock_guard lock(store->mutex_);
  // The source ends by returning G_SOURCE_REMOVE, so its id is cleared first and a later
  // cancel_timer does not remove it a second time.
  store->timer_ = 0;
  if (store->dirty_) {
    auto written = write_store_file(store->path_, store->data_);
    if (written) {
      store->dirty_ = false;
    } else {
      // A failed automatic write is only logged; dirty_ stays true, so the next change, flush or
      // save tries again.
      g_warning("%s", written.error().c_str());
    }
  }
  return G_SOURCE_REMOVE;
}

Result<std::uint64_t> StoreCollection::load(const std::filesystem::path& path,
                                            std::optional<std::chrono::milliseconds> auto_save) {
  // Fast path that reads no file; an existing store keeps its own delay, and the auto_save given
  // here is then ignored.
  if (auto rid = find(path)) return *rid;
  auto data = read_store_file(path);
  if (!data) return make_error(data.error());
  std::lock_guard lock(mutex_);
  // Another load of the same file may have finished meanwhile.
  for (const auto& [rid, store] : stores_) {
    // The file was read outside the lock, so the path is checked again before adding a second
    // store for it.
    if (store->path() == path) return rid;
  }
  // Ids start at 1 and grow by one per new path; paths compare as written, so "a/../b.json" and
  // "b.json" are different stores.
  std::uint64_t rid = next_rid_++;
  stores_.emplace(rid, std::make_shared<Store>(path, std::move(data).value(), auto_save));
  return rid;
}

std::optional<std::uint64_t> StoreCollection::find(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [rid, store] : stores_) {
    if (store->path() == path) return rid;
  }
  return std::nullopt;
}

std::shared_ptr<Store> StoreCollection::get(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(rid);
  // An unknown id gives null.
  return it == stores_.end() ? nullptr : it->second;
}

Result<void> StoreCollection::flush_all() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    // The stores are copied out so their file writes run without holding the collection's lock.
    for (const auto& [rid, store] : stores_) stores.push_back(store);
  }
  Result<void> outcome;
  for (const auto& store : stores) {
    // Every store is flushed even after a failure; only the first error is kept.
    if (auto r = store->flush(); !r && outcome) outcome = r;
  }
  return outcome;
}

}  // namespace shell::store
