// SPDX-License-Identifier: ISC
// The order of the checks, and the bounds of what a reason says; native/ holds each platform's
// checks of a module and what it needs (diagnosis::examineModule).

namespace velmora
{
namespace diagnosis
{
    // Stops before the first name that would pass the count or half of the byte bound, which
    // leaves the other half for the sentence around the list. With 30 short names given and a
    // total of 40, it shows 24 and ends with "and 16 more".
    juce::String listNames (const std::vector<juce::String>& names, size_t total, const char* separator)
    {
        juce::StringArray shown;
        auto bytes = 0;

        for (const auto& name : names)
        {
            bytes += (int) name.getNumBytesAsUTF8() + 2;

            if (shown.size() == maxNamesListed || bytes > maxReasonBytes / 2)
                break;

            shown.add (name);
        }

        // The total may be larger than the vector, so names the caller left out are counted here
        // along with those cut above.
        const auto more = (int) total - shown.size();
        return shown.joinIntoString (separator) + (more > 0 ? " and " + juce::String (more) + " more" : juce::String());
    }

    juce::String limitReason (const juce::String& text)
    {
        if ((int) text.getNumBytesAsUTF8() <= maxReasonBytes)
            return text;

        auto cut = text;

        // A UTF-8 character takes at most four bytes, so a quarter of the excess is a cautious
        // number of characters to drop in one turn. For 5096 bytes of ASCII the first turn drops
        // 1000 / 4 + 1 = 251 characters. Close to the bound the excess is zero or negative and one
        // character goes at a time, until three bytes are free for the dots.
        while ((int) cut.getNumBytesAsUTF8() > maxReasonBytes - 3)
            cut = cut.dropLastCharacters (juce::jmax (1, (int) (cut.getNumBytesAsUTF8() - (size_t) maxReasonBytes) / 4 + 1));

        return cut + "...";
    }
}

namespace
{
    juce::uint32 getDeadline (juce::RelativeTime timeLimit)
    {
        // The limit is held between one millisecond and a day, so a zero or negative limit still
        // gives a deadline just ahead, and a huge one fits the 32-bit counter.
        return juce::Time::getMillisecondCounter() + (juce::uint32) juce::jlimit<juce::int64> (1, 24 * 3600 * 1000, timeLimit.inMilliseconds());
    }

    std::optional<ScanReason> checkModuleInformation (const juce::File& bundle)
    {
        const auto information = checkModuleInformationFiles (bundle.getFullPathName().toStdString());

        if (information.place == nullptr)
            return {};

        return diagnosis::makeReason ("module-info-rejected", diagnosis::limitReason (juce::String (information.place) + " was turned away unread, because "
                                                                                     + juce::String (information.problem) + ": mend or remove the file"));
    }
}

std::optional<ScanReason> findWhyNotLoaded (const juce::String& pluginPath,
                                            juce::RelativeTime timeLimit,
                                            const std::function<bool()>& shouldStop,
                                            const juce::File& scanner)
{
    // Taken before the first check, so the time spent on the module-information files counts
    // against the limit too.
    const auto deadline = getDeadline (timeLimit);
    const juce::File bundle (pluginPath);

    if (bundle.isDirectory())
        if (auto rejected = checkModuleInformation (bundle))
            return rejected;

    const auto examined = diagnosis::examineModule (bundle, deadline, shouldStop, scanner);

    // Tested before the problem, so a stop wins even if something had been found by then.
    if (examined.stopped)
        return {};

    if (examined.problem.has_value())
        return examined.problem;

    const auto checked = examined.notChecked.isEmpty() ? juce::String ("the module's files and dependencies are in place")
                                                       : "the module's files and dependencies are in place, as far as they were checked (not checked: "
                                                             + examined.notChecked.joinIntoString ("; ") + ")";

    return diagnosis::makeReason ("plugin-refused", diagnosis::limitReason (checked + ", so the plug-in itself refused to load: a licence, a missing resource or a failed initialisation; ask its maker"));
}

std::optional<ScanReason> findWhyModuleWouldNotLoad (const juce::String& pluginPath,
                                                     juce::RelativeTime timeLimit,
                                                     const std::function<bool()>& shouldStop,
                                                     const juce::File& scanner)
{
    const auto examined = diagnosis::examineModule (juce::File (pluginPath), getDeadline (timeLimit), shouldStop, scanner);

    if (examined.stopped)
        return {};

    // The empty reason tells "nothing found" apart from the std::nullopt of a stop. What was left
    // unchecked is not passed on here.
    return examined.problem.value_or (ScanReason());
}

}
