// Figures shown by the prompts. (The progress bar's Percent lives with
// ReportProgress in ui/ui.hpp.)
#pragma once

#include "platform/base.hpp"

namespace vok {

// Room FormatNumber needs at most: "(9,223,372,036,854,775,808)" and the
// terminator.
constexpr int FormatNumberSize = 28;

// `value` with its digits grouped by three and `thousands` between the groups
// (none when it is 0), no decimals, a negative value in parentheses. Writes at
// most outSize - 1 characters; returns false and leaves out empty when the
// result does not fit.
bool FormatNumber(int64_t value, char thousands, char* out, int outSize);

}  // namespace vok
