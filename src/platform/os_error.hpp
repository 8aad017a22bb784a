#pragma once
// Operating-system errors as the agent reports them: the step, the path, then the system's reason
// ("open /x: no such file or directory"), so that a log line says what failed on what.
// The errno text is kept as the cause, with the errno value as its code, so that callers can
// ask error.hasCode(ENOENT).

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane::os {

// The lower-case description of an errno value ("permission denied").
std::string errnoText(int err);

// "<operation> <path>: <errno text>", caused by the errno text alone, whose code is err.
Error pathError(std::string_view operation, std::string_view path, int err);

}  // namespace ostvane::os
