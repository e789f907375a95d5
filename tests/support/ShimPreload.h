#pragma once

#include <cstdlib>
#include <string>

namespace kr572::test {

// LD_PRELOAD for a program of ours with a shim: in a sanitizer build the sanitizer's runtime must come first.
inline std::string shimPreload(const std::string& shimPath)
{
    const char* runtime = std::getenv("KR572_ASAN_RUNTIME");
    return (runtime && *runtime) ? std::string(runtime) + ":" + shimPath : shimPath;
}

} // namespace kr572::test
