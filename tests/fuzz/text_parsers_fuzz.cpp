// Single values through the text parsers: the e-mail address parser and
// predicates, the camel-case splitter, Double Metaphone, and type inference
// with its structure mask. The mask has one symbol per character.
#include <string>

#include "fuzz/fuzz_target.h"
#include "infer/char_maps.h"
#include "infer/email_address.h"
#include "infer/predicates.h"
#include "infer/type_inference.h"
#include "match/double_metaphone.h"
#include "mdm/catalogue.h"
#include "model/field_profile.h"

QUORVEL_FUZZ_TARGET(text_parsers) {
  const std::string text(quorvel::fuzz::Text(data, size));
  if (auto address = quorvel::infer::ParseMailAddress(text)) {
    quorvel::fuzz::FuzzCheck(address->Address.find('@') != std::string::npos, "an address without @");
  }
  (void)quorvel::infer::IsEmail(text);
  (void)quorvel::infer::IsRoutableEmail(text);

  size_t bytes = 0;
  const std::vector<std::string> words = quorvel::mdm::SplitCamelCase(text);
  for (const std::string& w : words) bytes += w.size();
  quorvel::fuzz::FuzzCheck(bytes == text.size(), "camel-case words do not add up to the text");

  const quorvel::match::MetaphoneCodes codes = quorvel::match::DoubleMetaphone(text);
  // A letter may code as two ("X" is "KS"), so a code can outgrow its word;
  // both are cut to kMetaphoneMaxLength.
  quorvel::fuzz::FuzzCheck(codes.Primary.size() <= quorvel::match::kMetaphoneMaxLength &&
                               codes.Alternate.size() <= quorvel::match::kMetaphoneMaxLength &&
                               codes.Primary.size() <= 2 * text.size() + 2 && codes.Alternate.size() <= 2 * text.size() + 2,
                           "metaphone code longer than its word allows");

  static const quorvel::infer::RuneMap runes = quorvel::infer::BuildRuneMap();
  const quorvel::infer::ValueType type = quorvel::infer::InferTypeFromValue(text, runes);
  size_t characters = 0;
  quorvel::infer::ForEachRune(text, [&](const quorvel::infer::Rune&) { ++characters; });
  if (!type.Type.empty()) quorvel::fuzz::FuzzCheck(type.Mask.size() == characters, "mask length is not the length");

  quorvel::model::FieldProfile profile;
  int failed = 0, empty = 0;
  profile.AddToProfile(text, 0, failed, empty);
  profile.AddToProfile(text, 1, failed, empty);
  quorvel::fuzz::FuzzCheck(profile.TotalCount == 2, "cells not counted");
  return 0;
}
