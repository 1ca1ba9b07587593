// SPDX-License-Identifier: ISC
#include "Report.h"

#include "TerminalText.h"
#include "TypeAttributes.h"
#include "WorkerThreads.h"

#include <velmora_host/contract/velmora_WriteWhole.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // Turns a catalog of scan results into a table or JSON lines and writes JSON to standard
    // output as fast as its reader takes it. ReportScope decides which paths count and in what
    // order, SameTypes indexes plug-in types over those paths to find an earlier bundle holding
    // the same ones, and ReportOutput queues text and drains it. Larger JSON reports are formatted
    // in blocks by helper threads but written in order by the caller. openClosedStandardStreams
    // has to run before any output: it sets this flag, which makes later writes fail instead of
    // vanishing into the null device.
    bool standardOutputClosedAtStart = false;

    // Rows a person must see come first: what changed, then what was only examined again.
    bool isChanged (Change change)
    {
        return change != Change::unchanged;
    }

    juce::String describeOutcome (const ScanReport& report)
    {
        const juce::String name (getOutcomeName (report.outcome));
        return report.signalName.isNotEmpty() ? name + " (" + report.signalName + ")" : name;
    }

    // Each note brings its own two leading spaces, because the result is appended straight to the
    // path in the table's last column; with nothing to tell it is empty.
    juce::String describeNotes (const CatalogEntry& entry, const juce::String& sameTypesAs)
    {
        juce::String notes;
        const auto& report = entry.report;

        if (report.reason.code.isNotEmpty())
            notes << "  " << report.reason.code << ": " << escapeForTerminal (report.reason.text);

        if (report.warning.code.isNotEmpty())
            notes << "  warning " << report.warning.code << ": " << escapeForTerminal (report.warning.text);

        if (sameTypesAs.isNotEmpty())
            notes << "  the same plug-in types as " << escapeForTerminal (sameTypesAs);

        return notes;
    }

    juce::String formatSeconds (double seconds)
    {
        return juce::String (seconds, 3) + " s";
    }

    juce::String countOf (int count, const char* one, const char* many)
    {
        return juce::String (count) + " " + (count == 1 ? one : many);
    }

    // Builds the closing line from the covered entries, not from the rows shown, so bundles hidden
    // from the table still count. Parts that would be zero are left out, except the number
    // examined now.
    juce::String formatSummary (const std::vector<const CatalogEntry*>& covered, const std::vector<RemovedBundle>& removed, const RunSummary& summary)
    {
        std::map<juce::String, int> outcomes;
        std::map<Change, int> changes;
        auto examinedNow = 0;

        for (const auto* entry : covered)
        {
            ++outcomes[getOutcomeName (entry->report.outcome)];
            ++changes[entry->change];
            examinedNow += entry->scannedThisRun ? 1 : 0;
        }

        // Set only when there are some: indexing the map creates the key, and an empty list would
        // otherwise add a "0" part to the line.
        if (! removed.empty())
            changes[Change::removed] = (int) removed.size();

        juce::StringArray outcomeParts, changeParts;

        for (const auto& [name, count] : outcomes)
            outcomeParts.add (juce::String (count) + " " + name);

        for (const auto& [change, count] : changes)
            changeParts.add (juce::String (count) + " " + getChangeName (change));

        auto line = countOf ((int) covered.size(), "bundle", "bundles");

        if (! outcomeParts.isEmpty())
            line << ": " << outcomeParts.joinIntoString (", ");

        if (! changeParts.isEmpty())
            line << "; since the last run " << changeParts.joinIntoString (", ");

        line << "; " << examinedNow << " examined now";

        if (summary.duplicates > 0)
            line << "; " << countOf (summary.duplicates, "duplicate path", "duplicate paths") << " of a bundle skipped";

        if (summary.stopped > 0)
            line << "; interrupted, " << summary.stopped << " not examined";

        if (summary.notStarted > 0)
            line << "; " << summary.notStarted << " could not be started, left for the next run";

        return line + "; " + formatSeconds (summary.seconds) + "\n";
    }

    // The result points into the catalog and keeps its order, so the catalog must outlive it and
    // keep those entries in place.
    std::vector<const CatalogEntry*> findCovered (const Catalog& catalog, const ReportScope& scope)
    {
        std::vector<const CatalogEntry*> covered;

        for (const auto& [path, entry] : catalog)
            if (scope.covers (path))
                covered.push_back (&entry);

        return covered;
    }

    // Its UTF-8 bytes as they are, in runs, but for what JSON escapes: a byte of a character
    // beyond ASCII is never one of those.
    void appendJsonString (std::string& out, const juce::String& text)
    {
        out += '"';
        const std::string_view bytes (text.toRawUTF8());
        size_t run = 0;

        // DEL (0x7f) is escaped too, although JSON itself would allow it as it is.
        const auto isPlain = [] (unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != 0x7f; };

        for (size_t i = 0; i < bytes.size(); ++i)
        {
            using namespace byteRuns;

            // Eight at a time while none of the eight is escaped: most text is plain.
            while (i + 8 <= bytes.size())
            {
                const auto word = load (bytes.data() + i);

                // A word with any byte to escape is left to the single-byte code below, which
                // finds the exact place; after that byte the loop tries eight at a time again.
                if (holdsBelow (word, 0x20) || holds (word, '"') || holds (word, '\\') || holds (word, 0x7f))
                    break;

                i += 8;
            }

            if (i == bytes.size())
                break;

            const auto c = (unsigned char) bytes[i];

            if (isPlain (c))
                continue;

            // Copies the plain run before this byte, then starts the next run after it. For a"b
            // the quote is at 1: "a" is copied, the escape follows, run becomes 2, and the append
            // after the loop brings "b".
            out.append (bytes.data() + run, i - run);
            run = i + 1;

            switch (c)
            {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                default: out += ("\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4)).toStdString();
            }
        }

        out.append (bytes.data() + run, bytes.size() - run);
        out += '"';
    }

    // Decides on the comma from the last character written, so the object's opening brace must
    // already be in out. A string value that ends in a brace does not mislead it, as its closing
    // quote comes after. The key is not escaped, so it must be plain text.
    void appendKey (std::string& out, const char* key)
    {
        if (out.back() != '{')
            out += ',';

        out += '"';
        out += key;
        out += "\":";
    }

    void appendMember (std::string& out, const char* key, const juce::String& value)
    {
        appendKey (out, key);
        appendJsonString (out, value);
    }

    // Needed beside the juce::String overload: a const char* converts to bool by a built-in
    // conversion, which wins over a constructor, so without this a name would be written as true.
    void appendMember (std::string& out, const char* key, const char* value)
    {
        appendMember (out, key, juce::String (value));
    }

    void appendMember (std::string& out, const char* key, juce::int64 value)
    {
        appendKey (out, key);
        out += std::to_string (value);
    }

    void appendMember (std::string& out, const char* key, bool value)
    {
        appendKey (out, key);
        out += value ? "true" : "false";
    }

    // To the millisecond, as the framework's JSON writer gives a number with three places at most.
    std::string formatJsonSeconds (double seconds)
    {
        // Rounding to whole milliseconds first lets the carry reach the seconds: 1.9996 becomes
        // 2000 and so 2.000, not 1 with a fraction of 1000. The upper limit keeps the text at 14
        // characters, well inside the buffer.
        const auto milliseconds = (long long) std::llround (juce::jlimit (0.0, 1.0e9, seconds) * 1000.0);
        char text[32];
        auto length = (size_t) std::snprintf (text, sizeof (text), "%lld.%03lld", milliseconds / 1000, milliseconds % 1000);

        // Drops trailing zeros but keeps one digit after the point: 1.250 becomes 1.25, and 2.000
        // stops at 2.0.
        while (text[length - 1] == '0' && text[length - 2] != '.')
            --length;

        return std::string (text, length);
    }

    // A reason without a code counts as none, and its key is then absent from the line rather than
    // null or empty.
    void appendReason (std::string& out, const char* key, const ScanReason& reason)
    {
        if (reason.code.isEmpty())
            return;

        appendKey (out, key);
        out += '{';
        appendMember (out, "code", reason.code);
        appendMember (out, "text", reason.text);
        out += '}';
    }

    // Every attribute of the type as the catalog's document spells it, with counts as numbers
    // and flags as booleans.
    void appendType (std::string& out, const juce::PluginDescription& type)
    {
        out += '{';

        // The attributes arrive as text, and their kind decides how they are written: a count is
        // parsed to a number, and a flag is true only when its text begins with 1.
        forEachTypeAttribute (type, [&out] (const char* name, const juce::String& value, AttributeKind kind)
                              {
                                  if (kind == AttributeKind::count)
                                      appendMember (out, name, (juce::int64) value.getIntValue());
                                  else if (kind == AttributeKind::flag)
                                      appendMember (out, name, value.getCharPointer()[0] == '1');
                                  else
                                      appendMember (out, name, value);
                              });

        out += '}';
    }
}

ReportScope::ReportScope (juce::StringArray searched) : roots (std::move (searched)) {}

// The first root in the given order that holds the path, so where roots overlap the earlier one
// wins; -1 when none does.
int ReportScope::findRoot (const juce::String& path) const
{
    for (int i = 0; i < roots.size(); ++i)
        if (isAtOrUnder (path, roots[i]))
            return i;

    return -1;
}

bool ReportScope::covers (const juce::String& path) const
{
    return findRoot (path) >= 0;
}

// The order of the roots comes before the order of paths: with roots /b and /a, /b/x is before
// /a/y. A path outside the scope has root -1 and would sort before those inside, so findEarlier
// turns such an entry away first.
bool ReportScope::isSearchedBefore (const juce::String& a, const juce::String& b) const
{
    const auto rootOfA = findRoot (a), rootOfB = findRoot (b);
    return rootOfA != rootOfB ? rootOfA < rootOfB : PathOrder() (a, b);
}

// True for a path that is itself one of the roots, byte for byte, and not for one merely beneath a
// root. formatTable uses it to show a bundle asked for by name even when unchanged.
bool ReportScope::isGiven (const juce::String& path) const
{
    return std::any_of (roots.begin(), roots.end(), [&path] (const juce::String& root) { return std::strcmp (root.toRawUTF8(), path.toRawUTF8()) == 0; });
}

SameTypes::SameTypes (const Catalog& catalogToRead, const ReportScope& scopeToUse) : catalog (catalogToRead), scope (scopeToUse)
{
}

// Fills the index on first use and does nothing after that; replace keeps it up to date from then
// on.
void SameTypes::gather()
{
    if (gathered)
        return;

    gathered = true;

    for (const auto& [path, entry] : catalog)
        if (scope.covers (path))
            add (entry);
}

// Format and unique id together identify a type. Sorting and removing repeats gives a bundle one
// holder per key even if it lists a type twice, which remove relies on when it erases a single
// holder for each key.
std::vector<SameTypes::TypeKey> SameTypes::getKeys (const CatalogEntry& entry)
{
    std::vector<TypeKey> keys;

    for (const auto& type : entry.report.types)
        keys.push_back ({ type.pluginFormatName, type.uniqueId });

    std::sort (keys.begin(), keys.end());
    keys.erase (std::unique (keys.begin(), keys.end()), keys.end());
    return keys;
}

void SameTypes::add (const CatalogEntry& entry)
{
    for (auto& key : getKeys (entry))
        holders.emplace (std::move (key), entry.path);
}

void SameTypes::remove (const CatalogEntry& entry)
{
    for (const auto& key : getKeys (entry))
    {
        const auto [first, last] = holders.equal_range (key);
        // Several bundles may hold the same key, so the holder is found by its path and the others
        // stay in place.
        const auto held = std::find_if (first, last, [&entry] (const auto& holder) { return holder.second == entry.path; });

        if (held != last)
            holders.erase (held);
    }
}

void SameTypes::replace (const CatalogEntry* previous, const CatalogEntry& now)
{
    // Until it is gathered, the catalog itself holds the new result.
    if (! gathered)
        return;

    // The old result's keys go before the new ones are added, as the two may differ. In the other
    // order, a key found in both would have two equal holders for a moment. previous is null when
    // there was no earlier result.
    if (previous != nullptr && scope.covers (previous->path))
        remove (*previous);

    if (scope.covers (now.path))
        add (now);
}

// Looks through the holders of each of the entry's types for the path searched first, and gives it
// only if it is searched before the entry itself. One shared type is enough. Of three bundles with
// the same type, the first gets an empty answer and the other two both name the first.
juce::String SameTypes::findEarlier (const CatalogEntry& entry)
{
    gather();

    // Holders are gathered from covered paths only, so an entry outside the scope has no place in
    // their order.
    if (! scope.covers (entry.path))
        return {};

    juce::String earliest;

    for (const auto& key : getKeys (entry))
    {
        const auto [first, last] = holders.equal_range (key);

        for (auto holder = first; holder != last; ++holder)
        {
            const auto& path = holder->second;

            if (path != entry.path && scope.isSearchedBefore (path, entry.path) && (earliest.isEmpty() || scope.isSearchedBefore (path, earliest)))
                earliest = path;
        }
    }

    return earliest;
}

juce::String formatTable (const Catalog& catalog, const std::vector<RemovedBundle>& removed, const RunSummary& summary,
                          const ReportScope& scope, SameTypes& sameTypes, bool all)
{
    const auto covered = findCovered (catalog, scope);
    std::vector<const CatalogEntry*> shown;

    for (const auto* entry : covered)
        if (all || isChanged (entry->change) || entry->scannedThisRun || scope.isGiven (entry->path))
            shown.push_back (entry);

    // Stable, so that within the changed and the unchanged group the rows keep the catalog's
    // order.
    std::stable_partition (shown.begin(), shown.end(), [] (const CatalogEntry* entry) { return isChanged (entry->change); });

    std::vector<juce::StringArray> rows{ { "change", "outcome", "types", "time", "path" } };

    const auto addRow = [&rows, &sameTypes] (const CatalogEntry* entry)
    {
        rows.push_back ({ getChangeName (entry->change),
                          describeOutcome (entry->report),
                          juce::String ((int) entry->report.types.size()),
                          formatSeconds (entry->report.seconds),
                          escapeForTerminal (entry->path) + describeNotes (*entry, sameTypes.findEarlier (*entry)) });
    };

    // The bundles removed are changes too: after the others, before what did not change.
    const auto firstUnchanged = std::find_if (shown.begin(), shown.end(), [] (const CatalogEntry* entry) { return ! isChanged (entry->change); });
    std::for_each (shown.begin(), firstUnchanged, addRow);

    for (const auto& gone : removed)
        rows.push_back ({ getChangeName (Change::removed), getOutcomeName (gone.outcome), "-", "-", escapeForTerminal (gone.path) });

    std::for_each (firstUnchanged, shown.end(), addRow);

    // Entries left out by the filter above; removed bundles are in neither count.
    const auto hidden = (int) (covered.size() - shown.size());
    juce::MemoryOutputStream text;

    // With no row but the header, the table is left out and the text is just the lines below it.
    if (rows.size() > 1)
    {
        // Only the first four columns are measured and padded; the path comes last with its notes,
        // so its length moves nothing.
        std::vector<int> widths (4, 0);

        for (const auto& row : rows)
            for (size_t column = 0; column < widths.size(); ++column)
                widths[column] = juce::jmax (widths[column], row[(int) column].length());

        for (const auto& row : rows)
        {
            for (size_t column = 0; column < widths.size(); ++column)
                text << row[(int) column].paddedRight (' ', widths[column] + 2);

            text << row[4] << "\n";
        }
    }

    if (hidden > 0)
        text << countOf (hidden, "unchanged bundle", "unchanged bundles") << " not shown (--all shows them)\n";

    text << formatSummary (covered, removed, summary);
    return text.toUTF8();
}

std::string formatJsonLine (const CatalogEntry& entry, const juce::String& sameTypesAs)
{
    std::string out;
    appendJsonLine (out, entry, sameTypesAs);
    return out;
}

// Appends to what out already holds, so one buffer can gather many lines. Optional members are
// left out when empty: a reader must take a missing signal, reason, warning, standardError or
// sameTypesAs as none, while plugins is present even as an empty array.
void appendJsonLine (std::string& out, const CatalogEntry& entry, const juce::String& sameTypesAs)
{
    const auto& report = entry.report;
    out += '{';
    appendMember (out, "path", entry.path);
    appendMember (out, "change", getChangeName (entry.change));
    appendMember (out, "outcome", getOutcomeName (report.outcome));
    // The cast picks the overload: a size_t converts equally well to int64 and to bool, and the
    // call would be ambiguous.
    appendMember (out, "types", (juce::int64) report.types.size());

    if (report.signalName.isNotEmpty())
        appendMember (out, "signal", report.signalName);

    appendKey (out, "seconds");
    out += formatJsonSeconds (report.seconds);
    appendMember (out, "examinedNow", entry.scannedThisRun);
    appendReason (out, "reason", report.reason);
    appendReason (out, "warning", report.warning);

    if (report.standardError.isNotEmpty())
        appendMember (out, "standardError", report.standardError);

    if (sameTypesAs.isNotEmpty())
        appendMember (out, "sameTypesAs", sameTypesAs);

    appendKey (out, "plugins");
    out += '[';

    for (size_t i = 0; i < report.types.size(); ++i)
    {
        if (i > 0)
            out += ',';

        appendType (out, report.types[i]);
    }

    out += "]}\n";
}

// A removed bundle has only its path, change and last outcome to tell, so this line has no types,
// seconds or plugins.
std::string formatJsonLine (const RemovedBundle& gone)
{
    std::string out = "{";
    appendMember (out, "path", gone.path);
    appendMember (out, "change", getChangeName (Change::removed));
    appendMember (out, "outcome", getOutcomeName (gone.outcome));
    return out + "}\n";
}

// Writes the covered entries not examined in this run, then the removed bundles, and returns false
// once the output fails or a stop cuts it short. Entries examined in this run are passed over
// here.
bool writeRemainingJsonLines (const Catalog& catalog, const std::vector<RemovedBundle>& removed, const ReportScope& scope, SameTypes& sameTypes,
                              int threads, ReportOutput& report, const std::atomic<int>& stopSignal)
{
    constexpr size_t entriesPerBlock = 64;
    std::vector<const CatalogEntry*> entries;

    for (const auto& [path, entry] : catalog)
        if (! entry.scannedThisRun && scope.covers (path))
            entries.push_back (&entry);

    // It must come before the helpers start: the first findEarlier would otherwise fill the index
    // while other threads read it.
    sameTypes.gather(); // from here on, findEarlier only reads

    // Rounded up, so a last partial block counts: 200 entries make (200 + 63) / 64 = 4 blocks, the
    // last with 8 entries.
    const auto blocks = (entries.size() + entriesPerBlock - 1) / entriesPerBlock;
    const auto formatBlock = [&] (size_t block)
    {
        std::string out;
        out.reserve (entriesPerBlock * 1024); // more than most lines take: one allocation

        for (auto i = block * entriesPerBlock; i < juce::jmin (entries.size(), (block + 1) * entriesPerBlock); ++i)
            appendJsonLine (out, *entries[i], sameTypes.findEarlier (*entries[i]));

        return out;
    };

    constexpr auto mostMakers = 6;
    // Bounds the memory held when the reader is slow: with 2 blocks written, a helper may start
    // blocks up to 8 and then waits for the third to go out.
    constexpr size_t ahead = mostMakers + 1; // blocks made and not yet written, at most
    std::mutex lock;
    std::condition_variable blockMade, roomMade; // one wakes the writer, the other a maker
    // One slot per block, filled by whichever helper took it and emptied by the writer, so the
    // blocks may be finished in any order and still go out in sequence.
    std::vector<std::optional<std::string>> made (blocks);
    size_t nextToMake = 0, writtenBlocks = 0;
    auto failed = false;

    const auto make = [&]
    {
        for (std::unique_lock held (lock);;)
        {
            roomMade.wait (held, [&] { return failed || nextToMake >= blocks || nextToMake < writtenBlocks + ahead; });

            if (failed || nextToMake >= blocks)
                return;

            // The block is claimed under the lock, so no two helpers make the same one; the
            // formatting itself runs unlocked, and the lock is taken again only to hand the text
            // over.
            const auto block = nextToMake++;
            held.unlock();
            auto text = formatBlock (block);
            held.lock();
            made[block] = std::move (text);
            blockMade.notify_one();
        }
    };

    // The blocks are made by helpers and written here, or all made here when no helper could
    // start. A few helpers make them faster than most readers take them; each more holds its own
    // heap and stack.
    WorkerThreads makers (blocks > 1 ? juce::jlimit (0, juce::jmin ((int) blocks, mostMakers), threads) : 0, make);
    const auto written = [&]
    {
        for (size_t block = 0; block < blocks; ++block)
        {
            std::string text;

            if (makers.getNumThreads() == 0)
            {
                text = formatBlock (block);
            }
            else
            {
                std::unique_lock held (lock);
                // Waits for this very block, not just any: a later one finished first wakes the
                // writer, which finds its own slot still empty and sleeps on.
                blockMade.wait (held, [&] { return made[block].has_value(); });
                text = std::move (*made[block]);
                made[block].reset();
            }

            report.add (text);

            // Each block is flushed before the next is taken, with the lock not held, so the
            // helpers go on working while the output is slow.
            if (! report.flush (stopSignal))
                return false;

            const std::scoped_lock held (lock);
            // One block written makes room for one more, so waking one helper is enough.
            writtenBlocks = block + 1;
            roomMade.notify_one();
        }

        for (const auto& gone : removed)
            report.add (formatJsonLine (gone));

        return report.flush (stopSignal);
    }();

    {
        const std::scoped_lock held (lock);
        // Set on success too: by then nothing more is wanted, and helpers still waiting for room
        // after a failed write must see it to return, or the wait below would not end.
        failed = true;
        blockMade.notify_all();
        roomMade.notify_all();
    }

    makers.wait();
    return written;
}

// A standard descriptor that is closed would be given to the next file opened, and messages meant
// for the stream would end up in that file. This must therefore run before the program opens
// anything else.
void openClosedStandardStreams()
{
    for (const auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
    {
        // Only EBADF means the descriptor is closed; one that is open is left as it is.
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;

        standardOutputClosedAtStart |= fd == STDOUT_FILENO;

        // open gives the lowest free number, and going upwards the lower ones are filled already,
        // so null is normally fd itself and has to stay open. Only a higher number is moved down
        // and closed.
        if (const auto null = ::open ("/dev/null", O_RDWR); null > fd)
        {
            ::dup2 (null, fd);
            ::close (null);
        }
    }
}

bool writeToStandardOutput (std::string_view text)
{
    return ! standardOutputClosedAtStart && writeWhole (STDOUT_FILENO, text.data(), text.size());
}

// Writes only what the output takes at this moment, with a wait of 0, and keeps the rest for the
// next add or flush, so a caller is not held up by a slow reader.
void ReportOutput::add (std::string_view text)
{
    const std::scoped_lock held (lock);
    pending.append (text.data(), text.size());
    writeWhatFits (0);
}

// Waits until all pending text is out, in steps of at most 100 ms of polling so that a stop signal
// is noticed between them. After a stop the reader gets about one more second, then the output
// counts as failed. Failure is kept, so later flushes return false as well.
bool ReportOutput::flush (const std::atomic<int>& stopSignal)
{
    const std::scoped_lock held (lock);
    std::optional<double> stoppedAt;

    while (! failed && written < pending.size())
    {
        if (stopSignal != 0 && ! stoppedAt)
            stoppedAt = juce::Time::getMillisecondCounterHiRes();

        if (stoppedAt && juce::Time::getMillisecondCounterHiRes() - *stoppedAt > 1000.0)
            failed = true;
        else
            writeWhatFits (100);
    }

    return ! failed;
}

// A regular file, or the null device, takes any write at once: the report goes in one.
bool ReportOutput::neverWaits()
{
    // Asked once and remembered, as writeWhatFits needs the answer for each write.
    if (! takesAnyWrite)
    {
        struct stat output {};
        struct stat null {};
        // The null device is recognised by its device number, not by a path, so it is found
        // however standard output came to be opened on it.
        const auto isNull = ::fstat (STDOUT_FILENO, &output) == 0 && S_ISCHR (output.st_mode) && ::stat ("/dev/null", &null) == 0 && output.st_rdev == null.st_rdev;
        takesAnyWrite = S_ISREG (output.st_mode) || isNull;
    }

    return *takesAnyWrite;
}

// A pipe that polls writable has room for PIPE_BUF bytes, so a write of no more never waits on
// one that is blocking (the standard output a host hands over usually is); a file or a terminal
// always polls writable.
void ReportOutput::writeWhatFits (int waitMilliseconds)
{
    if (standardOutputClosedAtStart)
        failed = true;

    while (! failed && written < pending.size())
    {
        // What never waits is not asked whether it has room.
        if (! neverWaits())
        {
            pollfd output{ STDOUT_FILENO, POLLOUT, 0 };
            const auto ready = ::poll (&output, 1, waitMilliseconds);

            if (ready < 0 && errno == EINTR)
                continue;

            // No room within the wait: the unwritten rest stays pending, and this is not a
            // failure.
            if (ready == 0)
                return;

            // Checked before writing, even if the output also polls writable: a pipe whose reader
            // has gone reports an error here, and a write to it would raise SIGPIPE.
            if (ready < 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            {
                failed = true;
                return;
            }
        }

        // A write may take less than offered, so written moves on by what was taken and the loop
        // offers the rest. An interrupted write or a momentarily full output is tried again; any
        // other error ends the report.
        const auto done = ::write (STDOUT_FILENO, pending.data() + written, std::min (pending.size() - written, neverWaits() ? pending.size() : (size_t) PIPE_BUF));

        if (done > 0)
            written += (size_t) done;
        else if (done == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            failed = true;
    }

    // What was written is let go once it is all out.
    if (written == pending.size())
    {
        // Both are reset together, because written is an offset into pending.
        pending.clear();
        written = 0;
    }
}
}
