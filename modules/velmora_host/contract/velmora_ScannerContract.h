#pragma once

// What the scanner and its hosts agree on: the report lines, the exit statuses and the names in
// the result document. Hosts match these texts exactly. Plain C++, so that the scanner can
// include it without compiling the host module.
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

    // The result line could not be written whole to the standard output the scanner was given.
    inline constexpr int outputFailed = 74;
}

namespace documentNames
{
    inline constexpr const char* root = "SCAN_RESULT";
    inline constexpr const char* plugin = "PLUGIN";
}
}
