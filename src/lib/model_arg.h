// The "size" argument of delete_model and start_model_download.
#pragma once

#include "lib/command_args.h"
#include "lib/settings.h"

namespace qb {

// A missing key or a value that is not a ModelId word is an argument error.
Result<ModelId> read_model_arg(const CommandArgs& args);

}  // namespace qb
