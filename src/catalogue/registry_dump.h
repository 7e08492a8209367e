// A readable dump of instrument records, for the developer command and tests:
// one JSON object per record, ordered by tone id, with every field including
// the derived reverb, release-tail and chord-change release values.
#pragma once

#include "common/json_read.h"
#include "catalogue/instrument_registry.h"

namespace quiravo::catalogue {

json::Value record_to_json(const ToneId& tone, const InstrumentRecord& record);
// An array of record_to_json, by kind and then custom index.
json::Value registry_to_json(const RecordMap& records);

}  // namespace quiravo::catalogue
