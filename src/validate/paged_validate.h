// The paged validation pass: validates the fields whose value dictionary is
// incomplete (Exact cleared by the uniqueness switch) by reading the input
// again, page by page, so such a field is never held whole in memory.
//
// Rows are read through a 4 MiB buffer. Every cell of an inexact field is
// trimmed and, unless it is empty or exactly "null", "n/a" or "na" (lower
// case only, unlike the profile's null test), counted in that field's page
// dictionary. When a page holds `pageSize` rows, and at the end of the
// input, the page dictionaries are validated in place of the fields' own
// (ValidatePageByValueDict) and emptied; the fields' own dictionaries are
// never touched.
//
// Because paged values are trimmed before they are counted, this pass never
// records "TrimPolicy" items, and its items carry no sample row numbers. Each
// page is a pass of its own: a value failing in several pages gets one item
// per page, while totals, FailedCount and the severity accumulate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/runtime_context.h"
#include "util/csv_reader.h"
#include "util/error.h"
#include "validate/validate.h"

namespace quorvel::validate {

// Read buffer of the paged pass.
inline constexpr size_t kPagedValidationBufferSize = size_t{4} << 20;

// Reader options of the paged pass: any field count, the large buffer.
CsvOptions PagedReaderOptions(char delimiter);

// The pass over an open reader positioned at the header row (made with
// PagedReaderOptions); `source` names the input in the log. Columns map to
// profiles by `header` name (a column without a profile of its name falls
// back to the profile at its position). Malformed rows are skipped (and
// logged), as the profile pass skipped them. Returns "read header: <cause>"
// or "read row <n>: <cause>" for a failure of the input (n counts the rows
// read after the header); the rows before a failure are validated.
Status RunPagedValidateOnReader(CsvReader& reader, std::string_view source, int pageSize, const std::vector<std::string>& header,
                                run::RuntimeContext& ctx, const ProfileList& profiles,
                                const ValidationPolicy& policy);

}  // namespace quorvel::validate
