// Deep copies through JSON: a copy that shares nothing with the original,
// made by writing it as JSON and reading that back.
#pragma once

#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"

namespace quorvel {

// Members that documents do not carry are empty in the copy. Fails when the
// value has no JSON form (a NaN or infinite number).
template <class T>
Result<T> DeepCopyInstance(const T& value) {
  Result<std::string> json = ToJsonCompact(value);
  if (!json.ok()) {
    Log("Marshalling error while copying:", json.error());
    return json.error();
  }
  T copy{};
  if (Status st = ReadJsonInto(*json, copy); !st.ok()) return st.error();
  return copy;
}

}  // namespace quorvel
