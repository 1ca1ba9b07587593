// SPDX-License-Identifier: ISC
namespace velmora
{
namespace
{
    // Runs the system's dynamic loader over a module and sorts what it prints into missing
    // libraries, missing symbol versions and found paths. traceModuleDependencies sets up the
    // environment, runs the loader and passes its captured output to parseLoaderTrace. That takes
    // the output a line at a time, trims and checks each line, and puts it in at most one list; a
    // line of no known form is dropped.
    std::string_view trimmed (std::string_view line)
    {
        while (! line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix (1);

        while (! line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix (1);

        return line;
    }

    juce::String textOf (std::string_view text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // "PROGRAM: LIBRARY: version `V' not found (required by REQUIRER)"
    std::optional<LoaderTrace::MissingVersion> readMissingVersion (std::string_view line)
    {
        constexpr std::string_view marker = ": version `", notFound = "' not found (required by ";
        const auto at = line.find (marker);
        // A missing marker passes its npos on, so the one test below covers both searches.
        const auto versionEnd = at == std::string_view::npos ? at : line.find (notFound, at + marker.size());

        if (versionEnd == std::string_view::npos || line.back() != ')')
            return {};

        const auto before = line.substr (0, at);
        const auto librarySeparator = before.rfind (": ");
        // The text before the marker may start with the program's name. From "a.so:
        // /lib/libc.so.6" the last ": " leaves /lib/libc.so.6; without a separator the whole text
        // is the library.
        const auto library = librarySeparator == std::string_view::npos ? before : before.substr (librarySeparator + 2);
        const auto requirerStart = versionEnd + notFound.size();

        // The closing bracket is left out of the requirer. The length cannot wrap: notFound ends
        // in a space, so the bracket lies at or after requirerStart.
        return LoaderTrace::MissingVersion { textOf (line.substr (at + marker.size(), versionEnd - at - marker.size())),
                                             textOf (library),
                                             textOf (line.substr (requirerStart, line.size() - 1 - requirerStart)) };
    }
}

LoaderTrace parseLoaderTrace (std::string_view output)
{
    LoaderTrace trace;
    output = output.substr (0, maxLoaderTraceBytes);

    while (! output.empty())
    {
        const auto end = output.find ('\n');
        const auto line = trimmed (output.substr (0, end));
        // The line is taken off the output before anything can skip it, so the loop ends whatever
        // the line holds.
        output = end == std::string_view::npos ? std::string_view() : output.substr (end + 1);

        // The names come from the module and its libraries; the framework's strings read past
        // the end of a cut UTF-8 sequence.
        if (! isStrictUtf8 (line.data(), line.size()) || line.find ('\0') != std::string_view::npos)
            continue;

        constexpr std::string_view arrow = " => ", notFound = " => not found";

        constexpr std::string_view cannotOpen = "error while loading shared libraries: ";

        // Tested before the plain arrow, which such a line contains too and would otherwise be
        // listed as found. The strict comparison leaves out a line with no name before the arrow.
        if (line.size() > notFound.size() && line.substr (line.size() - notFound.size()) == notFound)
        {
            trace.missingLibraries.addIfNotAlreadyThere (textOf (line.substr (0, line.size() - notFound.size())));
        }
        else if (const auto at = line.find (cannotOpen); at != std::string_view::npos)
        {
            // The loader's message when it stops at the first library it cannot open.
            const auto rest = line.substr (at + cannotOpen.size());
            // From "libfoo.so.1: cannot open shared object file" only libfoo.so.1 is kept; without
            // a ": " the whole rest is.
            trace.missingLibraries.addIfNotAlreadyThere (textOf (rest.substr (0, rest.find (": "))));
        }
        else if (auto missing = readMissingVersion (line))
        {
            // Two requirers lacking the same version of the same library make one entry, which
            // names the first of them.
            const auto known = std::any_of (trace.missingVersions.begin(), trace.missingVersions.end(), [&] (const auto& m)
                                            { return m.version == missing->version && m.library == missing->library; });

            if (! known && trace.missingVersions.size() < 64)
                trace.missingVersions.push_back (std::move (*missing));
        }
        else if (const auto arrowAt = line.find (arrow); arrowAt != std::string_view::npos && trace.foundLibraries.size() < 1024)
        {
            const auto path = line.substr (arrowAt + arrow.size());
            // Keeps the path alone: "libm.so.6 => /lib/libm.so.6 (0x7f00)" adds /lib/libm.so.6,
            // without the name or the load address.
            trace.foundLibraries.add (textOf (path.substr (0, path.find (" ("))));
        }
    }

    return trace;
}

std::optional<LoaderTrace> traceModuleDependencies (const juce::File& module,
                                                    juce::RelativeTime timeLimit,
                                                    const std::function<bool()>& shouldStop)
{
    // Empty when this program's own headers gave no interpreter; there is nothing to run then.
    const auto loader = getSystemLoader();

    if (loader.isEmpty())
        return {};

    // The variable, not --list, which on some versions of the loader stops at the first library
    // missing. LD_WARN and LD_BIND_NOW would make it resolve symbols, which can run code
    // (IFUNC resolvers); they are cleared.
    ChildOptions options;
    options.standardErrorWithOutput = true;
    // With LD_PRELOAD and LD_AUDIT empty, libraries named there for the host are not loaded into
    // the trace.
    options.environment = { "LD_TRACE_LOADED_OBJECTS=1", "LD_WARN=", "LD_BIND_NOW=", "LD_PRELOAD=", "LD_AUDIT=" };

    const auto run = runChildProcess ({ loader, module.getFullPathName() }, timeLimit, maxLoaderTraceBytes, shouldStop, options);

    // Output cut at the limit is still parsed, as its earlier lines hold good. The exit code is
    // not looked at, since a loader that stops at a missing library has printed which one.
    if (run.ending != ChildProcessResult::Ending::exited && run.ending != ChildProcessResult::Ending::outputLimitReached)
        return {};

    return parseLoaderTrace ({ static_cast<const char*> (run.output.getData()), run.output.getSize() });
}

}
