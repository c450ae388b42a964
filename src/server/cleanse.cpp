/*
 * Holds a locked set of folders and deletes them from disk in passes, which an endless loop
 * repeats after each sleep.
 */
#include "server/cleanse.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "util/logger.h"

namespace quorvel::server {

void CleanseList::Add(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  folders_.insert(folder);
}

size_t CleanseList::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return folders_.size();
}

void CleanseList::CleanseOnce() {
  std::lock_guard<std::mutex> lock(mu_);
  Log("cleansing:", folders_.size());
  for (auto it = folders_.begin(); it != folders_.end();) {
    Log("cleansing:", *it);
    std::error_code ec;
    // With an error code, a file system failure is logged instead of thrown, so the pass goes on
    // to the next folder.
    std::filesystem::remove_all(*it, ec);
    if (ec) Log("cleansing:", *it + ":", ec.message());
    it = folders_.erase(it);
  }
}

void AwaitFolderCleanse(CleanseList& list) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(900));
    list.CleanseOnce();
  }
}

}  // namespace quorvel::server
