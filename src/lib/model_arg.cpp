/*
 * Reads the "size" argument through CommandArgs::read and read_enum_value, so its failures carry
 * the standard argument-error wording.
 */
#include "lib/model_arg.h"

namespace qb {

Result<ModelId> read_model_arg(const CommandArgs& args) {
  return args.read("size", read_enum_value<ModelId>);
}

}  // namespace qb
