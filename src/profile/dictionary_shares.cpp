/*
 * Projects the size each growing dictionary will reach, then splits the budget by those
 * projections. Their total decides between equal shares and a floor plus a proportional part. Both
 * functions work from their arguments alone and keep no state.
 */
#include "profile/dictionary_shares.h"

#include <algorithm>
#include <cmath>

namespace quorvel::profile {
namespace {

// The part of the budget set aside as every growing column's floor, split
// equally among them.
constexpr double kFloorPart = 1.0 / 16;

}  // namespace

double ExpectedDictionaryBytes(const DictionaryGrowth& growth, uint64_t expectedRows) {
  const auto bytes = static_cast<double>(growth.bytes);
  if (growth.rows == 0 || expectedRows <= growth.rows) return bytes;
  double exponent = 1;
  // The row ratio must exceed 1 or the divisor below would be zero; without two usable points the
  // exponent stays 1.
  if (growth.earlierRows > 0 && growth.earlierRows < growth.rows && growth.earlierEntries > 0 &&
      growth.entries >= growth.earlierEntries) {
    exponent = std::log(static_cast<double>(growth.entries) / static_cast<double>(growth.earlierEntries)) /
               std::log(static_cast<double>(growth.rows) / static_cast<double>(growth.earlierRows));
    exponent = std::clamp(exponent, 0.0, 1.0);
  }
  // Entries going from 100 to 200 while rows go from 1000 to 4000 give exponent 0.5, so 64000
  // expected rows mean 16^0.5 = 4 times the bytes.
  return bytes * std::pow(static_cast<double>(expectedRows) / static_cast<double>(growth.rows), exponent);
}

std::vector<size_t> DictionaryShares(const std::vector<DictionaryGrowth>& columns, uint64_t expectedRows,
                                     size_t budget) {
  std::vector<size_t> shares(columns.size(), 0);
  std::vector<double> expected(columns.size(), 0);
  size_t growing = 0;
  double total = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].growing) continue;
    ++growing;
    expected[c] = ExpectedDictionaryBytes(columns[c], expectedRows);
    total += expected[c];
  }
  // Returning here keeps the divisions by `growing` below from dividing by zero.
  if (growing == 0) return shares;
  const double floor = static_cast<double>(budget) * kFloorPart / static_cast<double>(growing);
  const double rest = static_cast<double>(budget) - floor * static_cast<double>(growing);
  if (total > rest) {
    for (size_t c = 0; c < columns.size(); ++c) shares[c] = columns[c].growing ? budget / growing : 0;
    return shares;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].growing) continue;
    // Nothing expected anywhere: the rest is shared equally.
    const double part = total > 0 ? expected[c] / total : 1.0 / static_cast<double>(growing);
    // With budget 1600 and two columns expecting 300 and 100, floor is 50 and rest 1500, giving
    // 1175 and 425.
    shares[c] = static_cast<size_t>(floor + rest * part);
  }
  return shares;
}

}  // namespace quorvel::profile
