// The uploads folder "./uploads", shared by every request of the server.
//
// Endpoints that save and process files in it (/upload, /processfiles) hold
// UploadsLock() shared for as long as their files are in use; /processlocal,
// which empties the folder, holds it exclusively from emptying to removing
// it, so that emptying never removes the files of a request in progress.
#pragma once

#include <shared_mutex>
#include <string>

#include "util/error.h"

namespace quorvel::server {

inline constexpr const char* kUploadsFolder = "./uploads";

std::shared_mutex& UploadsLock();

// Removes the folder with everything in it and creates it again with
// `mode`. Failures are logged as "Could not remove ./uploads:" and "Could not
// create ./uploads:" and returned; a removal failure does not stop the
// creation.
Status ResetUploadsFolder(unsigned mode);

// Removes the folder with everything in it; a failure is logged.
void RemoveUploadsFolder();

}  // namespace quorvel::server

namespace quorvel::server {
// Creates the folder (0777) when it is missing.
Status EnsureUploadsFolder();
}  // namespace quorvel::server
