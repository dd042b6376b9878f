/*
 * Reads a ModelId from its JSON word, casting the matched index to the enum.
 */
#include "model/model_id.h"

namespace qb {

Result<ModelId> read_model_value(const json::Value& value) {
  QB_TRY_ASSIGN(auto code, json::read_enum_word(value, kModelWords, "ModelId"));
  return static_cast<ModelId>(code);
}

}  // namespace qb
