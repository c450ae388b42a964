/*
 * Creates, empties and removes the uploads folder and holds the process-wide lock for it. The
 * folder functions do not take that lock, so their callers must.
 */
#include "server/uploads_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/logger.h"

namespace quorvel::server {

std::shared_mutex& UploadsLock() {
  static std::shared_mutex mu;
  return mu;
}

void RemoveUploadsFolder() {
  std::error_code ec;
  std::filesystem::remove_all(kUploadsFolder, ec);
  if (ec) Log("Could not remove ./uploads:", ec.message());
}

Status ResetUploadsFolder(unsigned mode) {
  Status result;
  std::error_code ec;
  std::filesystem::remove_all(kUploadsFolder, ec);
  if (ec) {
    Log("Could not remove ./uploads:", ec.message());
    result = Error("could not remove ./uploads: " + ec.message());
  }
  // After a failed removal the folder may still exist; EEXIST is then accepted and result still
  // carries the removal error.
  if (::mkdir(kUploadsFolder, mode) != 0 && errno != EEXIST) {
    // Copied before logging, which could change errno.
    std::string cause = std::strerror(errno);
    Log("Could not create ./uploads:", cause);
    return Error("could not create ./uploads: " + cause);
  }
  return result;
}

}  // namespace quorvel::server

namespace quorvel::server {
Status EnsureUploadsFolder() {
  // EEXIST also covers two requests creating the folder at once.
  if (::mkdir(kUploadsFolder, 0777) != 0 && errno != EEXIST) {
    return Error(std::string("mkdir ./uploads: ") + std::strerror(errno));
  }
  return Status::Ok();
}
}  // namespace quorvel::server
