// SPDX-License-Identifier: ISC
#pragma once

// What the scanner and its hosts agree on: the report lines with their exit statuses, the other
// statuses and the names in the result document. Hosts match these exactly. Plain C++, so that
// the scanner can include it without compiling the host module.
namespace velmora
{
/** A report line and the exit status it comes with: the scanner writes both, hosts match both. */
struct ReportLine
{
    const char* text;
    int exitStatus;
};

namespace reports
{
    // Followed by the path tried.
    inline constexpr ReportLine invalidPath{ "ERROR: Invalid or missing plugin path. Tried: ", 1 };
    inline constexpr ReportLine unsupportedFormat{ "ERROR: Unsupported format or architecture (e.g. Intel plugin on Apple Silicon).", 2 };
    // A failed load also ends with 0: hosts tell it apart from a document by its line.
    inline constexpr ReportLine failedToLoad{ "ERROR: Failed to load (Missing dependencies, missing iLok/License, or broken binary).", 0 };
}

namespace exitStatus
{
    // With the result document.
    inline constexpr int scanned = 0;

    // The result line could not be written whole to the standard output the scanner was given.
    inline constexpr int outputFailed = 74;
}

namespace documentNames
{
    inline constexpr const char* root = "SCAN_RESULT";
    inline constexpr const char* plugin = "PLUGIN";
}
}
