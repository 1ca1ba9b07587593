// SPDX-License-Identifier: ISC
#pragma once

// Between the order of the checks, which is the same everywhere, and each platform's checks of a
// module and what it needs. Not part of velmora_host.h: the module's own code includes it.

namespace velmora::diagnosis
{

/** The most of a reason's text, and of the names a list in it shows before it counts the rest. */
inline constexpr int maxReasonBytes = 4096;
inline constexpr int maxNamesListed = 24;

inline ScanReason makeReason (const juce::String& code, const juce::String& text)
{
    ScanReason reason;
    reason.code = code;
    reason.text = text;
    return reason;
}

/** Of `total` names, those given, as far as they fit, and how many more there are. */
juce::String listNames (const std::vector<juce::String>& names, size_t total, const char* separator = ", ");

/** The text cut to maxReasonBytes, with "..." where it was cut. */
juce::String limitReason (const juce::String& text);

/** What a bundle's module and its dependencies come to on this machine. */
struct ModuleExamination
{
    std::optional<ScanReason> problem; // what would keep the module from loading, its text limited
    juce::StringArray notChecked;      // what the bounds or the time left unchecked, when nothing was found
    bool stopped = false;              // shouldStop() became true
};

/** The module this machine would load from the bundle (or the file itself, for a path that is not
    a folder), read as data, and what it needs, looked for as the system's loader would; nothing
    of it runs. A reason found in the dependencies carries what the search consulted. Each
    platform has its own. */
ModuleExamination examineModule (const juce::File& bundle,
                                 juce::uint32 deadlineMilliseconds,
                                 const std::function<bool()>& shouldStop,
                                 const juce::File& scanner);

}
