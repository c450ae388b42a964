// The MDM catalogue: the built-in document, the alias dictionary, the field
// index and prefix table built from it, and the field-name helpers.
#include "mdm/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "flow/tenant_loader.h"
#include "util/logger.h"
#include "util/resources.h"

namespace quorvel::mdm {
namespace {

using namespace quorvel::model;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Uses EXPECT rather than ASSERT because the function returns a value. On a parse error the test
// is marked failed and the caller still gets an empty map, so code that dereferences the pointer
// does not crash on null.
std::shared_ptr<MDMTypeMap> ParseOrDie(std::string_view text) {
  Result<MDMTypeMap> parsed = ParseMDMCatalogue(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().ToString();
  return std::make_shared<MDMTypeMap>(parsed.ok() ? std::move(*parsed) : MDMTypeMap{});
}

// The built-in catalogue loaded the way a context loads it.
class MdmBuiltInCatalogue : public ::testing::Test {
 protected:
  // The steps depend on each other: the loader fills the dictionary from the parsed map, and the
  // index is then built over that same map. BuildMDMIndex also publishes the process-wide prefix
  // table, which is why PrefixTableHas31Hints can read it without building anything itself.
  void SetUp() override {
    Result<LoadedCatalogue> loaded = LoadMDMFieldDefinitions(true, ParseOrDie(resources::mdm_catalogue_json()));
    ASSERT_TRUE(loaded.ok()) << loaded.error().ToString();
    types_ = loaded->Types;
    dict_ = std::move(loaded->Definitions);
    index_ = BuildMDMIndex(types_);
  }

  const MDMFieldDefinition& Def(const std::string& key) {
    static const MDMFieldDefinition missing;
    auto it = dict_.find(key);
    EXPECT_NE(it, dict_.end()) << key;
    return it == dict_.end() ? missing : *it->second;
  }

  // Dictionary and index entries point at the definitions inside this map instead of holding
  // copies, as StructuresShareOneObjectPerDefinition checks by address. Changing the map after
  // SetUp would therefore show through both.
  std::shared_ptr<MDMTypeMap> types_;
  AliasDictionary dict_;
  MDMFieldIndex index_;
};

// Field order is part of the contract: when two fields claim one alias the later one wins, and
// other tests reach fields by position, such as Person's Fields[7] for EmailAddress and Location's
// Fields[4] for County. Moving a field in the document breaks those tests too.
TEST_F(MdmBuiltInCatalogue, HasSixTypesWithTheirFieldsInOrder) {
  std::map<std::string, std::vector<std::string>> fields;
  int total = 0;
  for (const auto& [key, type] : *types_) {
    EXPECT_EQ(key, type.TypeName);
    EXPECT_THAT(type.CanonicalFields, IsEmpty()) << key;
    EXPECT_THAT(type.CanonicalComposites, IsEmpty()) << key;
    EXPECT_FALSE(type.Outlier.has_value()) << key;
    for (const auto& def : type.Fields) {
      fields[key].push_back(def.FieldName);
      EXPECT_TRUE(def.Regex.empty()) << def.FieldName;
      EXPECT_FALSE(def.Outlier.has_value()) << def.FieldName;
      // ASSERT here, since the next line dereferences the optional and must not run when it is
      // empty.
      ASSERT_TRUE(def.Structure.has_value()) << def.FieldName;
      EXPECT_FALSE(def.Structure->HasCurrency) << def.FieldName;
      for (const auto& rule : def.DQRules) EXPECT_EQ(rule.FieldName, def.FieldName);
      ++total;
    }
  }
  // The sum of the lists below: 10 Person, 13 Location, 9 BankAccount, 2 Organisation, 7 Product
  // and 1 Finance fields.
  EXPECT_EQ(total, 42);
  EXPECT_THAT(fields["Person"], ElementsAre("Title", "FirstName", "MiddleName", "LastName", "MaidenName", "DateOfBirth",
                                            "Gender", "EmailAddress", "PhoneNumber", "Mobile"));
  EXPECT_THAT(fields["Location"],
              ElementsAre("Region", "Country", "State", "City", "County", "Postcode", "Address", "Address2", "Street",
                          "Address Line 1", "Building", "Longitude", "Latitude"));
  EXPECT_THAT(fields["BankAccount"], ElementsAre("BankName", "AccountName", "AccountNumber", "SortCode", "IBAN",
                                                 "SWIFT", "BIC", "CurrencyCode", "Vendor No"));
  EXPECT_THAT(fields["Organisation"], ElementsAre("OrganisationName", "OrganisationContact"));
  EXPECT_THAT(fields["Product"], ElementsAre("Product Name", "Unit Price", "Unit Cost", "UOM", "UDF", "Category",
                                             "Vendor Item Inventory No."));
  EXPECT_THAT(fields["Finance"], ElementsAre("Posting Group"));
  EXPECT_THAT(types_->at("Organisation").MDMSubTypes, ElementsAre("Location"));
  EXPECT_THAT(types_->at("Organisation").PrefixHints, ElementsAre("bus", "org", "company", "ent", "comgrp", "co"));
}

// Building again from the same map must give the same number of keys, so the build does not depend
// on state left by the first one. The log is compared as a whole: one line with the key count
// followed by 6, which equals the number of catalogue types.
TEST_F(MdmBuiltInCatalogue, AliasDictionaryHas1177Keys) {
  LogCapture capture;
  Result<AliasDictionary> again = BuildAliasDictionary(types_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 1177u);
  EXPECT_EQ(dict_.size(), 1177u);
  EXPECT_EQ(capture.Text(), "Alias Dict after build: 1177 6");
}

TEST_F(MdmBuiltInCatalogue, KeysResolveWithLaterDefinitionsWinning) {
  struct Case {
    const char* key;
    const char* field;
    const char* mdmType;
  };
  // Three rules meet here. A key claimed twice goes to the definition built last, within a type
  // and across types. A prefixed key stays with the type that owns the prefix, so plain division
  // ends at Product's Category while locdivision remains Location's State. And mdmType is what the
  // field itself declares, not the type that contains it: vendorno sits under BankAccount but
  // reports Vendor, and postinggroup sits under Finance but reports Organisation.
  const Case cases[] = {
      {"custemail", "EmailAddress", "Person"},  // prefix hint + alias
      {"email", "EmailAddress", "Person"},
      {"e_mail", "EmailAddress", "Person"},
      {"region", "County", "Location"},  // County comes after Region
      {"state", "State", "Location"},    // State comes after Country
      {"territory", "State", "Location"},
      {"unitcost", "Unit Cost", "Product"},
      {"division", "Category", "Product"},  // Product is built after Location
      {"locdivision", "State", "Location"},
      {"co.", "OrganisationName", "Organisation"},
      {"vendor item inventory no.", "Vendor Item Inventory No.", "Product"},
      {"address line 1", "Address Line 1", "Location"},
      {"vendorno", "Vendor No", "Vendor"},
      {"postinggroup", "Posting Group", "Organisation"},
      {"contact", "OrganisationContact", "Organisation"},
      {"contactemail", "EmailAddress", "Person"},
  };
  for (const auto& c : cases) {
    const MDMFieldDefinition& def = Def(c.key);
    EXPECT_EQ(def.FieldName, c.field) << c.key;
    EXPECT_EQ(def.MDMType, c.mdmType) << c.key;
  }
  // Keys PrepAlias can never produce are still stored.
  EXPECT_EQ(PrepAlias("co."), "co");
}

// The exact type names matter to RefinesDataType, which does not let latitude replace an observed
// float.
TEST_F(MdmBuiltInCatalogue, CoordinatesHaveTheirOwnDataTypes) {
  EXPECT_EQ(Def("latitude").DataType, "latitude");
  EXPECT_EQ(Def("longitude").DataType, "longitude");
}

// Pins document values that a tidy-up might be tempted to change, so that any such edit is a
// deliberate one. The expectations follow the catalogue as it stands, not what the names would
// suggest.
TEST_F(MdmBuiltInCatalogue, KeepsTheDocumentedQuirks) {
  EXPECT_EQ(Def("maidenname").FriendlyName, "Last Name");
  EXPECT_EQ(Def("vendoritem").FriendlyName, "");
  const auto& org = Def("organisationname").AliasArr;
  // AliasArr keeps the document's list as written, duplicates included. The dictionary is keyed by
  // alias, so the repeated company does not add a second key to the 1177.
  EXPECT_EQ(std::count(org.begin(), org.end(), "company"), 2);
  for (const char* key : {"udf", "category", "vendor item inventory no."})
    EXPECT_EQ(Def(key).FieldDescription, "") << key;
  for (const char* key : {"title", "email", "postinggroup", "vendorno"})
    EXPECT_NE(Def(key).FieldDescription, "") << key;

  const MDMFieldDefinition& phone = Def("phone");
  EXPECT_TRUE(phone.HasMultipleDT);
  EXPECT_TRUE(phone.IsMatchCandidate);
  EXPECT_TRUE(phone.IsPII);  // read from "isPII"
  EXPECT_EQ(phone.DataType, "phonenumber");
  EXPECT_FALSE(phone.Structure->HasLetters);
  EXPECT_TRUE(phone.Structure->HasNumbers);
  EXPECT_TRUE(phone.Structure->HasSpecial);
  EXPECT_EQ(Def("continent").Precision, 5);
}

// Follows the three rules of one field from the document into the struct, in document order. A
// rule without expected values has to arrive as an empty optional, as NotNull does, and not as an
// empty list.
TEST_F(MdmBuiltInCatalogue, DataQualityRulesAreReadFromUpperCamelKeys) {
  const MDMFieldDefinition& email = Def("emailaddress");
  ASSERT_EQ(email.DQRules.size(), 3u);
  const auto& pattern = email.DQRules[0];
  EXPECT_EQ(pattern.FieldName, "EmailAddress");
  EXPECT_EQ(pattern.RuleType, "Pattern");
  // Stops the test before the optional is dereferenced on the next line.
  ASSERT_TRUE(pattern.ExpectedValues.has_value());
  EXPECT_THAT(*pattern.ExpectedValues, ElementsAre(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
  EXPECT_THAT(pattern.Description, ::testing::MatchesRegex(R"(Standard email address format \(.*@.*\))"));
  EXPECT_EQ(email.DQRules[1].RuleType, "NotNull");
  EXPECT_FALSE(email.DQRules[1].ExpectedValues.has_value());
  EXPECT_EQ(email.DQRules[1].Description, "Email Address is typically required");
  EXPECT_EQ(email.DQRules[2].RuleType, "AllowedCharacters");
  EXPECT_THAT(*email.DQRules[2].ExpectedValues, ElementsAre("letters", "spaces", "hyphens", "apostrophes"));

  // Address Line 1 repeats the last three rules of Address.
  const auto& address = Def("address").DQRules;
  const auto& line1 = Def("addressline1").DQRules;
  ASSERT_EQ(address.size(), 4u);
  ASSERT_EQ(line1.size(), 3u);
  // The rules are compared with an offset of one: line1[0] to line1[2] against address[1] to
  // address[3]. The two size assertions above keep both indexes in range.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(line1[i].RuleType, address[i + 1].RuleType);
    EXPECT_EQ(line1[i].ExpectedValues, address[i + 1].ExpectedValues);
    EXPECT_EQ(line1[i].Description, address[i + 1].Description);
  }
  EXPECT_THAT(Def("city").DQRules, ::testing::SizeIs(4));
  // Keys of several kinds are used here, among them field names, aliases and short forms. Each
  // must resolve to a definition, because Def reports an unknown key as a failure and an empty
  // rule list alone would not reveal it.
  for (const char* key :
       {"address2", "building", "lat", "vendorno", "keycontact", "unitprice", "uc", "segment", "vendoritem"}) {
    EXPECT_THAT(Def(key).DQRules, IsEmpty()) << key;
  }
}

TEST_F(MdmBuiltInCatalogue, EveryPatternRuleIsAValidExpression) {
  int patterns = 0;
  for (const auto& [key, type] : *types_) {
    for (const auto& def : type.Fields) {
      for (const auto& rule : def.DQRules) {
        if (rule.RuleType != "Pattern") continue;
        ++patterns;
        // A pattern rule carries its expression as the single entry of ExpectedValues. Checking
        // presence and size first makes the call to front() below valid.
        ASSERT_TRUE(rule.ExpectedValues && rule.ExpectedValues->size() == 1) << def.FieldName;
        // Quiet keeps RE2 from writing its own message for a bad expression; the test reports it
        // through re.error() together with the field name.
        re2::RE2 re(rule.ExpectedValues->front(), RE2::Quiet);
        EXPECT_TRUE(re.ok()) << def.FieldName << ": " << re.error();
      }
    }
  }
  // Without this count the loops would also pass if no rule were named Pattern at all.
  EXPECT_EQ(patterns, 12);
  re2::RE2 postcode(Def("postcode").DQRules[0].ExpectedValues->front());
  EXPECT_TRUE(RE2::FullMatch("SW1A 1AA", postcode));
  // FullMatch has to cover the whole text, so this shows that the date pattern accepts hyphens and
  // a two-digit year.
  re2::RE2 dob(Def("dob").DQRules[0].ExpectedValues->front());
  EXPECT_TRUE(RE2::FullMatch("12-05-84", dob));
}

// Compares addresses, not contents. An alias, a prefixed key and an index entry must all lead to
// the very object in the type map, so a build that copied definitions would fail here even with
// equal fields.
TEST_F(MdmBuiltInCatalogue, StructuresShareOneObjectPerDefinition) {
  const MDMFieldDefinition* email = &types_->at("Person").Fields[7];
  // Guards the position used above: if the field order changes, the test stops here instead of
  // comparing pointers to the wrong definition.
  ASSERT_EQ(email->FieldName, "EmailAddress");
  EXPECT_EQ(dict_.at("email").get(), email);
  EXPECT_EQ(dict_.at("custemail").get(), email);
  EXPECT_EQ(index_.at("Person").at("e_mail").get(), email);
}

// The index has one alias map per type, so an alias claimed by two types can resolve differently
// in each, where the flat dictionary has to pick one. Collisions inside a type still go to the
// later field, which is why region gives County.
TEST_F(MdmBuiltInCatalogue, FieldIndexHoldsNamesAndAliasesWithoutPrefixes) {
  ASSERT_EQ(index_.size(), 6u);
  const auto& location = index_.at("Location");
  EXPECT_EQ(location.at("region")->FieldName, "County");
  EXPECT_EQ(location.at("state")->FieldName, "State");
  EXPECT_EQ(location.at("address line 1")->FieldName, "Address Line 1");
  // locregion would be a prefix hint joined to an alias. The dictionary stores such joined keys,
  // but the index leaves them out.
  EXPECT_EQ(location.count("locregion"), 0u);
  EXPECT_EQ(location.count("geocity"), 0u);
  // Within its own type, division is State's.
  EXPECT_EQ(location.at("division")->FieldName, "State");
  EXPECT_EQ(index_.at("Product").at("division")->FieldName, "Category");
  // Finance is indexed under its TypeName even though its field reports Organisation.
  EXPECT_EQ(index_.at("Finance").at("posting group")->FieldName, "Posting Group");
}

TEST_F(MdmBuiltInCatalogue, PrefixTableHas31Hints) {
  std::shared_ptr<const PrefixHintTable> table = PrefixTable();
  EXPECT_EQ(table->size(), 31u);
  EXPECT_EQ(table->at("cust"), "Person");
  EXPECT_EQ(table->at("co"), "Organisation");
  EXPECT_EQ(table->at("posting"), "Finance");
  EXPECT_EQ(table->count("contact"), 1u);
}

// Checks the assembled context instead of the loader alone. The regex index is empty because no
// built-in field declares a Regex, as HasSixTypesWithTheirFieldsInOrder establishes.
TEST(MdmContextCatalogue, ContextCarriesDictionaryIndexesAndAnEmptyRegexIndex) {
  Result<std::shared_ptr<run::RuntimeContext>> ctx = flow::GetTenantConfig("", "");
  ASSERT_TRUE(ctx.ok()) << ctx.error().ToString();
  const run::RuntimeContext& c = **ctx;
  EXPECT_EQ(c.MDMDefinitions.size(), 1177u);
  EXPECT_EQ(c.MDMFieldIndex.size(), 6u);
  EXPECT_THAT(c.RegexIndex, IsEmpty());
  EXPECT_EQ(PrefixTable()->size(), 31u);
  // Dictionary and index point into the context's own catalogue.
  const MDMFieldDefinition* county = &c.MDMTypes->at("Location").Fields[4];
  // Both routes give Location's fifth field, County, which took the region alias from the earlier
  // Region field.
  EXPECT_EQ(c.MDMDefinitions.at("region").get(), county);
  EXPECT_EQ(c.MDMFieldIndex.at("Location").at("region").get(), county);
}

// ---- catalogues other than the built-in one -------------------------------------

constexpr const char* kSmallCatalogue = R"({
  "Ids": {"TypeName": "Ids", "PrefixHints": ["id", "ref"],
          "Fields": [{"FieldName": "Sku", "MDMType": "Ids", "DataType": "string",
                      "Regex": "^[A-Z]{3}-[0-9]+$", "AliasArr": ["sku", "stock_code"]}]}
})";

TEST(MdmCustomCatalogue, RegexIsCompiledOnceAndShared) {
  auto types = ParseOrDie(kSmallCatalogue);
  Result<LoadedCatalogue> loaded = LoadMDMFieldDefinitions(true, types);
  ASSERT_TRUE(loaded.ok()) << loaded.error().ToString();
  // The same pointer comes back: the loader works on the map it was given and does not replace it
  // with a copy.
  EXPECT_EQ(loaded->Types, types);
  // sku, stock_code, each under two prefixes, and the field name (also sku).
  EXPECT_EQ(loaded->Definitions.size(), 6u);
  // A prefix is joined directly to the alias and the alias keeps its own underscore, hence
  // refstock_code.
  const MDMFieldDefinitionRef& sku = loaded->Definitions.at("refstock_code");
  ASSERT_NE(sku->CompiledRegex, nullptr);
  EXPECT_TRUE(RE2::FullMatch("ABC-12", *sku->CompiledRegex));
  EXPECT_EQ(sku.get(), &types->at("Ids").Fields[0]);
}

// The first field compiles and the second has an unclosed group. The error has to name the failing
// field and its pattern and must not mention the good one, so that a catalogue author can find the
// entry.
TEST(MdmCustomCatalogue, RegexThatDoesNotCompileFailsNamingFieldAndPattern) {
  auto types = ParseOrDie(R"({
    "Ids": {"TypeName": "Ids", "Fields": [
      {"FieldName": "Sku", "Regex": "^[A-Z]{3}$", "AliasArr": ["sku"]},
      {"FieldName": "Batch", "Regex": "([0-9]+", "AliasArr": ["batch"]}]}
  })");
  LogCapture capture;
  Result<LoadedCatalogue> loaded = LoadMDMFieldDefinitions(true, types);
  ASSERT_FALSE(loaded.ok());
  const std::string msg = loaded.error().ToString();
  EXPECT_THAT(msg, HasSubstr("Batch"));
  EXPECT_THAT(msg, HasSubstr("([0-9]+"));
  EXPECT_THAT(msg, Not(HasSubstr("Sku")));
  // The build stopped: nothing was logged as built.
  EXPECT_THAT(capture.Text(), Not(HasSubstr("Alias Dict after build")));
}

// Runs in a fresh working directory, where "./assets/mdmtypes.json" may be
// written.
class MdmCatalogueFile : public ::testing::Test {
 protected:
  // The loader opens a path relative to the working directory, so the fixture moves the whole
  // process into a private one. The process id keeps test processes running in parallel apart, and
  // removing the directory first clears leftovers of an aborted run.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("quorvel_mdm_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "assets");
    fs::current_path(dir_);
  }
  // The old directory is restored before the temporary one is deleted. The other way round the
  // process would sit in a directory that no longer exists, and asking for the current path could
  // then fail.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // loader sees the complete text.
  void Write(const std::string& text) { std::ofstream(dir_ / "assets" / "mdmtypes.json") << text; }

  fs::path old_, dir_;
};

// Covers the choice of source. With the flag false the file wins even though a map is passed; with
// the flag true and a null map the file is read as well; the embedded map is used when the flag is
// true and the map is present. The differing sizes, 6 and 1177 keys, tell which source was used.
TEST_F(MdmCatalogueFile, ReadsTheFileUnlessAnEmbeddedMapIsGiven) {
  Write(kSmallCatalogue);
  Result<LoadedCatalogue> fromFile = LoadMDMFieldDefinitions(false, ParseOrDie(resources::mdm_catalogue_json()));
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().ToString();
  EXPECT_EQ(fromFile->Types->size(), 1u);
  EXPECT_EQ(fromFile->Definitions.size(), 6u);

  Result<LoadedCatalogue> noMap = LoadMDMFieldDefinitions(true, nullptr);
  ASSERT_TRUE(noMap.ok());
  EXPECT_EQ(noMap->Types->count("Ids"), 1u);

  Result<LoadedCatalogue> embedded = LoadMDMFieldDefinitions(true, ParseOrDie(resources::mdm_catalogue_json()));
  ASSERT_TRUE(embedded.ok());
  EXPECT_EQ(embedded->Definitions.size(), 1177u);
}

TEST_F(MdmCatalogueFile, MissingOrBrokenFileIsAnError) {
  {
    LogCapture capture;
    Result<LoadedCatalogue> loaded = LoadMDMFieldDefinitions(false, nullptr);
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error().ToString(), HasSubstr("mdmtypes.json"));
    EXPECT_THAT(capture.Text(), ::testing::StartsWith("Error opening JSON file: "));
  }
  // The text breaks off inside the Fields array, so the file opens but does not parse. This has to
  // be an error too, not an empty catalogue.
  Write(R"({"Ids": {"TypeName": "Ids", "Fields": [)");
  EXPECT_FALSE(LoadMDMFieldDefinitions(false, nullptr).ok());
}

// Readers run while the table is replaced again and again. The small catalogue has 2 hints and the
// built-in one 31, so any other size would mean that a reader saw a table still being filled.
TEST(MdmPrefixTable, ReadersSeeWholeTablesWhileBuildsPublish) {
  auto small = ParseOrDie(kSmallCatalogue);
  auto builtIn = ParseOrDie(resources::mdm_catalogue_json());
  // Publish a first table: run on its own (as ctest does), the process has
  // none yet and readers would see the empty start-up table.
  (void)BuildMDMIndex(small);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        // Holding the shared pointer keeps this table alive while it is read, even if a build
        // publishes another one meanwhile.
        std::shared_ptr<const PrefixHintTable> t = PrefixTable();
        if (t->size() != 2 && t->size() != 31) ++torn;
      }
    });
  }
  // Odd rounds build the built-in catalogue. The last round is 199, which is odd, so the table
  // left behind has 31 hints as checked at the end.
  for (int i = 0; i < 200; ++i) (void)BuildMDMIndex(i % 2 ? builtIn : small);
  done = true;
  // Joining first makes the value of torn final before it is checked.
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(PrefixTable()->size(), 31u);
}

// ---- field-name helpers ---------------------------------------------------------

TEST(MdmFieldNames, NormalizeAndPrepAlias) {
  EXPECT_EQ(Normalize("  Address Line 1\t"), "address line 1");
  EXPECT_EQ(Normalize("ÉCOLE"), "école");
  struct Case {
    const char* in;
    const char* out;
  };
  // Characters other than letters and digits are stripped from both ends, while inner ones and the
  // letter case stay: cust_email is unchanged and #1 id# becomes 1 id. Letters are recognised
  // beyond ASCII, so the quotes around Straße go and the ß stays. A stray invalid byte counts as
  // strippable. The last literal is written in two pieces because a hex escape would otherwise
  // take in the following a.
  const Case cases[] = {{" Email_ ", "Email"},
                        {"(dob)", "dob"},
                        {"__", ""},
                        {"", ""},
                        {"cust_email", "cust_email"},
                        {"«Straße»", "Straße"},
                        {"#1 id#", "1 id"},
                        {"co.", "co"},
                        {"\xff"
                         "a\xff",
                         "a"}};
  for (const auto& c : cases) EXPECT_EQ(PrepAlias(c.in), c.out) << "'" << c.in << "'";
}

TEST(MdmFieldNames, ExtractPCS) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* core;
    std::vector<std::string> delimiters;
  };
  // The first piece becomes the prefix and the second the core, both lower-cased; a third, as in
  // Cust-First Name, appears in neither. A lone word is the core, yet email_ puts its word in the
  // prefix, because the trailing delimiter leaves an empty core. Camel case splits only where the
  // name has no delimiter to split on in these cases, and then Delimiters is empty. A run such as
  // --- is recorded as one delimiter.
  const Case cases[] = {
      {"cust_email", "cust", "email", {"_"}},
      {"custEmail", "cust", "email", {}},
      {"Cust-First Name", "cust", "first", {"-", " "}},
      {"email", "", "email", {}},
      {"---", "", "", {"---"}},
      {"_id", "", "id", {"_"}},
      {"email_", "email", "", {"_"}},
      {"PDFLoader", "pdf", "loader", {}},
      {"", "", "", {}},
  };
  for (const auto& c : cases) {
    FieldNameParts p = ExtractPCS(c.name);
    EXPECT_EQ(p.Raw, c.name);
    EXPECT_EQ(p.Prefix, c.prefix) << c.name;
    EXPECT_EQ(p.Core, c.core) << c.name;
    EXPECT_EQ(p.Suffix, "") << c.name;
    EXPECT_EQ(p.Delimiters, c.delimiters) << c.name;
  }
  // Normalized lower-cases the whole name and keeps its delimiters, so the third word is still
  // available there.
  EXPECT_EQ(ExtractPCS("Cust-First Name").Normalized, "cust-first name");
}

TEST(MdmFieldNames, SplitCamelCase) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // A new word starts where the kind of character changes, except that a capital followed by small
  // letters belongs to the word it begins: PDFLoader gives PDF and Loader, not PDFL and oader.
  // Digits and underscores form pieces of their own. Text that is not valid UTF-8 comes back whole
  // as one piece, and empty text gives no pieces.
  const Case cases[] = {
      {"PDFLoader", {"PDF", "Loader"}},
      {"FirstName", {"First", "Name"}},
      {"line2", {"line", "2"}},
      {"email", {"email"}},
      {"ID", {"ID"}},
      {"a_b", {"a", "_", "b"}},
      {"GL2Code", {"GL", "2", "Code"}},
      {"ÉcoleNormale", {"École", "Normale"}},
      {"", {}},
      {"bad\xffName", {"bad\xffName"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCamelCase(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace quorvel::mdm
