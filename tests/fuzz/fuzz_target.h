// One fuzz target: QUORVEL_FUZZ_TARGET(name) { ... } takes the input bytes
// and returns 0. Built with the fuzzing engine (QUORVEL_FUZZ_ENGINE, see
// scripts/fuzz) each target is a program of its own; in the normal build
// every target is compiled into quorvel_fuzz_replay, which runs them over
// their seed corpora (tests/fuzz/corpus/<name>) as a test, so every input
// that once failed stays checked.
//
// A target calls FuzzCheck for the properties it checks beyond "no crash,
// no leak, no sanitizer report".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvel::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);
bool Register(const char* name, Target target);

inline void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace quorvel::fuzz

#if defined(QUORVEL_FUZZ_ENGINE)
#define QUORVEL_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define QUORVEL_FUZZ_TARGET(name)                                                                   \
  static int FuzzOne_##name(const uint8_t* data, size_t size);                                      \
  [[maybe_unused]] static const bool registered_##name = ::quorvel::fuzz::Register(#name, FuzzOne_##name); \
  static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif
