// SPDX-License-Identifier: ISC
#include "Report.h"

#include "TerminalText.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // Turns a catalog into a table or JSON lines and writes the text to standard output. Each
    // formatter builds its whole text in memory, and writeToStandardOutput then sends it.
    // openClosedStandardStreams has to run first: it notes in this flag whether standard output
    // was closed, and the writing function refuses when it was.
    bool standardOutputClosedAtStart = false;

    juce::String describeOutcome (const ScanReport& report)
    {
        const juce::String name (getOutcomeName (report.outcome));
        return report.signalName.isNotEmpty() ? name + " (" + report.signalName + ")" : name;
    }

    // Starts with two spaces because it is appended straight to the path; without a code it adds
    // nothing.
    juce::String describeReason (const ScanReason& reason)
    {
        return reason.code.isEmpty() ? juce::String() : "  " + reason.code + ": " + escapeForTerminal (reason.text);
    }

    // Every attribute of the type as the catalog's document spells it, with counts as numbers
    // and flags as booleans.
    juce::var describeType (const juce::PluginDescription& type)
    {
        static const juce::Identifier counts[]{ "numInputs", "numOutputs" }, flags[]{ "isInstrument", "isShell", "hasARAExtension" };
        const auto xml = type.createXml();
        auto object = std::make_unique<juce::DynamicObject>();

        for (int i = 0; i < xml->getNumAttributes(); ++i)
        {
            const juce::Identifier name (xml->getAttributeName (i));
            const auto& value = xml->getAttributeValue (i);

            if (std::find (std::begin (counts), std::end (counts), name) != std::end (counts))
                object->setProperty (name, value.getIntValue());
            else if (std::find (std::begin (flags), std::end (flags), name) != std::end (flags))
                object->setProperty (name, value == "1" || value == "true");
            else
                object->setProperty (name, value);
        }

        // The var shares ownership by reference count and frees the object with the last
        // reference, so the unique_ptr must let go of it.
        return object.release();
    }

    juce::String formatSeconds (double seconds)
    {
        return juce::String (seconds, 3) + " s";
    }

    juce::String formatSummary (const Catalog& catalog, const RunSummary& summary)
    {
        // Sorted by name and filled only from entries present, so the summary lists outcomes
        // alphabetically and never shows a count of 0.
        std::map<juce::String, int> counts;
        auto scannedNow = 0;

        for (const auto& [path, entry] : catalog)
        {
            ++counts[getOutcomeName (entry.report.outcome)];
            scannedNow += entry.scannedThisRun ? 1 : 0;
        }

        juce::StringArray parts;

        for (const auto& [name, count] : counts)
            parts.add (juce::String (count) + " " + name);

        auto line = juce::String (catalog.size()) + (catalog.size() == 1 ? " bundle" : " bundles");

        if (! parts.isEmpty())
            line << ": " << parts.joinIntoString (", ");

        // Whatever was not scanned in this run counts as unchanged: 10 entries with 3 scanned give
        // 7.
        line << "; " << scannedNow << " examined now, " << (int) catalog.size() - scannedNow << " unchanged since the last run";

        if (summary.duplicates > 0)
            line << "; " << summary.duplicates << (summary.duplicates == 1 ? " duplicate path" : " duplicate paths") << " of a bundle skipped";

        if (summary.stopped > 0)
            line << "; interrupted, " << summary.stopped << " not cataloged";

        if (summary.notStarted > 0)
            line << "; " << summary.notStarted << " could not be started, left for the next run";

        return line + "; " + formatSeconds (summary.seconds) + "\n";
    }
}

juce::String formatTable (const Catalog& catalog, const RunSummary& summary)
{
    // The headings are an ordinary first row, so they take part in the column widths.
    std::vector<juce::StringArray> rows{ { "outcome", "types", "time", "path" } };

    for (const auto& [path, entry] : catalog)
        rows.push_back ({ describeOutcome (entry.report),
                          juce::String ((int) entry.report.types.size()),
                          formatSeconds (entry.report.seconds),
                          escapeForTerminal (path) + describeReason (entry.report.reason) });

    // Only the first three columns are measured and padded. The path comes last, so a long one
    // widens nothing and no line ends in padding.
    std::vector<int> widths (3, 0);

    for (const auto& row : rows)
        for (size_t column = 0; column < widths.size(); ++column)
            widths[column] = juce::jmax (widths[column], row[(int) column].length());

    // A stream grows its buffer geometrically; a String copies itself on every append.
    juce::MemoryOutputStream text;

    for (const auto& row : rows)
    {
        for (size_t column = 0; column < widths.size(); ++column)
            text << row[(int) column].paddedRight (' ', widths[column] + 2);

        text << row[3] << "\n";
    }

    text << formatSummary (catalog, summary);
    return text.toUTF8();
}

juce::String formatJsonLines (const Catalog& catalog)
{
    juce::MemoryOutputStream text;
    // No spacing keeps each object on a single line, which the one-object-per-line format depends
    // on.
    const auto format = juce::JSON::FormatOptions().withSpacing (juce::JSON::Spacing::none).withMaxDecimalPlaces (3);

    for (const auto& [path, entry] : catalog)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        // Not escaped for a terminal as in the table: a program reading this needs the real path,
        // and the JSON writer does its own quoting.
        object->setProperty ("path", path);
        object->setProperty ("outcome", getOutcomeName (entry.report.outcome));
        object->setProperty ("types", (int) entry.report.types.size());

        if (entry.report.signalName.isNotEmpty())
            object->setProperty ("signal", entry.report.signalName);

        // Rounds to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
        object->setProperty ("seconds", std::round (entry.report.seconds * 1000.0) / 1000.0);
        object->setProperty ("examinedNow", entry.scannedThisRun);

        if (entry.report.reason.code.isNotEmpty())
        {
            auto reason = std::make_unique<juce::DynamicObject>();
            reason->setProperty ("code", entry.report.reason.code);
            reason->setProperty ("text", entry.report.reason.text);
            object->setProperty ("reason", reason.release());
        }

        juce::Array<juce::var> plugins;

        for (const auto& type : entry.report.types)
            plugins.add (describeType (type));

        // Set even when there are no types, as an empty array, unlike signal and reason, which are
        // left out when they do not apply.
        object->setProperty ("plugins", plugins);
        text << juce::JSON::toString (juce::var (object.release()), format) << "\n";
    }

    return text.toUTF8();
}

void openClosedStandardStreams()
{
    for (const auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;

        // Must be remembered here: once the null device is open on the descriptor, writes succeed
        // and the report would be lost unnoticed.
        standardOutputClosedAtStart |= fd == STDOUT_FILENO;

        // open takes the lowest free number, normally fd itself, which then simply stays open.
        // Only a higher number needs copying down and closing; a failed open gives -1 and is
        // skipped.
        if (const auto null = ::open ("/dev/null", O_RDWR); null > fd)
        {
            ::dup2 (null, fd);
            ::close (null);
        }
    }
}

bool writeToStandardOutput (const juce::String& text)
{
    if (standardOutputClosedAtStart)
        return false;

    const auto* data = text.toRawUTF8();
    auto left = text.getNumBytesAsUTF8();

    while (left > 0)
    {
        // May take only part of the text: if 60 of 100 bytes go out, data moves on by 60 and 40
        // are left for the next round.
        const auto written = ::write (STDOUT_FILENO, data, left);

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // Waits without a time limit. The result is not needed, since the next write shows
            // whether there is room or an error.
            pollfd output{ STDOUT_FILENO, POLLOUT, 0 };
            ::poll (&output, 1, -1);
            continue;
        }

        // A write of 0 bytes counts as failure too, as retrying it could loop forever.
        if (written <= 0)
            return false;

        data += written;
        left -= (size_t) written;
    }

    return true;
}
}
