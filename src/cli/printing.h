#pragma once

#include "command_line.h"

namespace cli {

// Runs the command's batch, printing each video's line as it ends and the
// summary, and returns the exit status.
Status run_exports(const Command& command);

// Prints the rounded frame rate of every video, as "读帧" shows it.
Status show_rates(const Command& command);

}  // namespace cli
