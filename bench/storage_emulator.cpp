// Serves a folder's files as the objects of one bucket through the test
// storage emulator, for measuring cloud profiling:
//   quorvel_storage_emulator BUCKET DIR PORT_FILE
// Writes the port it listens on (loopback) to PORT_FILE and serves until it
// is stopped.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/storage_emulator.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BUCKET DIR PORT_FILE\n", argv[0]);
    return 2;
  }
  quorvel::testing_support::StorageEmulator emu;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    emu.Put(argv[1], entry.path().filename().string(),
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    ++count;
  }
  std::ofstream(argv[3]) << emu.port() << "\n";
  std::fprintf(stderr, "serving %d objects of bucket %s on 127.0.0.1:%d\n", count, argv[1], emu.port());
  for (;;) ::pause();
}
