#pragma once

// The scanner's report lines and exit statuses. Hosts match these texts exactly.
namespace velmora
{
namespace messages
{
    inline constexpr const char* invalidPath = "ERROR: Invalid or missing plugin path. Tried: ";
    inline constexpr const char* unsupportedFormat = "ERROR: Unsupported format or architecture (e.g. Intel plugin on Apple Silicon).";
    inline constexpr const char* failedToLoad = "ERROR: Failed to load (Missing dependencies, missing iLok/License, or broken binary).";
}

namespace exitStatus
{
    // A failed load also ends with 0: hosts tell it apart by its report line.
    inline constexpr int scanned = 0;
    inline constexpr int invalidPath = 1;
    inline constexpr int unsupportedFormat = 2;
}
}
