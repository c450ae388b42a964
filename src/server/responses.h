// Writing answers: the cross-origin header, plain-text answers and JSON
// answers (through the project's JSON writer).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "run/runtime_context.h"
#include "util/json_writer.h"

namespace quorvel::server {

// Adds "Access-Control-Allow-Origin: *".
void SetCORS(httplib::Response& res);

// The built-in tenant's run context; on failure answers 500 "Failed to load
// config: <cause>" and returns null.
std::shared_ptr<run::RuntimeContext> LoadTenantOrAnswer(httplib::Response& res);

// A plain-text answer: Content-Type "text/plain; charset=utf-8", the text
// and a final line feed.
void WriteText(httplib::Response& res, int status, std::string_view text);

// A JSON answer: Content-Type "application/json", the compact document and
// a final line feed. A value with no JSON form is answered 500 with
// `encodeFailurePrefix` followed by the error.
template <class T>
void WriteJson(httplib::Response& res, int status, const T& value,
               std::string_view encodeFailurePrefix = "Failed to encode response: ") {
  Result<std::string> text = ToJsonCompact(value);
  if (!text.ok()) {
    WriteText(res, 500, std::string(encodeFailurePrefix) + text.error().ToString());
    return;
  }
  res.status = status;
  res.set_content(*text + "\n", "application/json");
}

}  // namespace quorvel::server
