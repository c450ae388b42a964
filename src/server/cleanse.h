// The cleanse list: folders waiting to be removed by the cleaning worker,
// which wakes every 900 seconds. Nothing built in adds to it yet.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include <absl/base/thread_annotations.h>

namespace quorvel::server {

class CleanseList {
 public:
  void Add(const std::string& folder);
  size_t Size() const;
  // One cleaning pass: logs "cleansing:" with the number of folders, then
  // for each "cleansing:" with the folder, removes it with everything in it
  // and takes it off the list.
  void CleanseOnce();

 private:
  mutable std::mutex mu_;
  std::set<std::string> folders_ ABSL_GUARDED_BY(mu_);
};

// Sleeps 900 seconds, cleanses, and again, for ever.
[[noreturn]] void AwaitFolderCleanse(CleanseList& list);

}  // namespace quorvel::server
