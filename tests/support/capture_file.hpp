#pragma once
// Collects what a function writes to a FILE*, for tests of code that writes to a stream the
// caller gives it.

#include <cstdio>
#include <functional>
#include <string>

namespace ostvane::testing {

std::string captureFile(const std::function<void(std::FILE*)>& write);

// The whole file, or an empty text when it cannot be read.
std::string readText(const std::string& path);

}  // namespace ostvane::testing

