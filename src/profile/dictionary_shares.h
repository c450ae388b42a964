// How the memory allowed for the value dictionaries of one profile pass is
// shared out among its columns.
//
// Past the uniqueness switch only the columns that stay exact keep growing
// their dictionaries. Each gets a share of the budget; a dictionary that
// outgrows its share is written out (ValueDictionary::Spill) and starts
// again in the memory it had, so a column never holds much more than its
// share, and the shares together never exceed the budget.
//
// When everything fits, the shares follow what each dictionary is expected
// to need by the end of the input: its memory at the switch, grown with the
// rows still to come at the rate its entries grew over the rows before the
// switch (a column of identifiers grows with every row, one of amounts or
// dates more and more slowly). Every growing column gets a floor (a
// sixteenth of the budget, split equally), so one that barely grew before
// the switch is not written out for every few new values afterwards, and
// the rest of the budget in proportion to what it is expected to need. When
// all of that fits in the rest, every share is at least what its column is
// expected to need, and nothing is written out: a budget that the
// dictionaries fit together costs no time.
//
// When it does not fit, the shares are equal. Writing out is then bound to
// happen, and a dictionary's size while it fills is what the pass pays for
// in cache misses: shares in proportion to need gave the largest columns
// larger tables, and at 5 million rows with 128 MiB the run took 1.04 times
// as long and peaked 68 MiB higher than with equal shares, which leave the
// small columns' part unused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::profile {

// One column's dictionary as the uniqueness switch finds it.
struct DictionaryGrowth {
  // Whether it keeps growing after the switch (the column stays exact).
  bool growing = false;
  // Its memory (ValueDictionary::MemoryBytes) and entries after `rows` rows.
  size_t bytes = 0;
  size_t entries = 0;
  uint64_t rows = 0;
  // Its entries after `earlierRows` rows, an earlier point of the same pass
  // (0 rows: not known, and growth is taken to stay proportional to rows).
  size_t earlierEntries = 0;
  uint64_t earlierRows = 0;
};

// The memory `growth.bytes` is expected to reach after `expectedRows` rows
// (0 or no more than `growth.rows`: the rows to come are unknown, and it is
// `growth.bytes`). Entries are taken to grow as rows to the power the two
// points give (between 0 and 1), the bytes with them.
double ExpectedDictionaryBytes(const DictionaryGrowth& growth, uint64_t expectedRows);

// Each column's share of `budget` bytes (0 for the columns that do not
// grow), together at most `budget`; see above.
std::vector<size_t> DictionaryShares(const std::vector<DictionaryGrowth>& columns, uint64_t expectedRows,
                                     size_t budget);

}  // namespace quorvel::profile
