// Buckets of comparable columns: columns of the same kind are paired, the
// same MDM type or, for columns without one, the same data type (BuildJobs
// also pairs the untyped columns with those of every MDM type).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/field_profile.h"
#include "relate/relate_types.h"

namespace quorvel::relate {

// "mdm:<InferredMDMType>" for a column with an MDM type, else
// "type:<lower-cased InferredDataType>" ("type:string" when it is empty).
std::string bucketKey(const model::FieldProfile& fp);

// Bucket key -> names of the columns that should be considered (see
// shouldConsider), sorted byte-wise. Null profiles are left out.
std::map<std::string, std::vector<std::string>> buildBuckets(const ProfileMap& profiles);

}  // namespace quorvel::relate
