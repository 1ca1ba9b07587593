#include "BundleCheck.h"

#include "Utf8.h"

#include <cerrno>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <sys/utsname.h>
 #include <unistd.h>
#endif

namespace velmora
{
namespace
{
    // Where the framework looks for module information, in its order of preference.
    std::vector<juce::File> moduleInformationFiles (const juce::File& bundle)
    {
        const auto contents = bundle.getChildFile ("Contents");
        return { contents.getChildFile ("Resources").getChildFile ("moduleinfo.json"),
                 contents.getChildFile ("moduleinfo.json") };
    }

    // The JSON5 that the framework's parser reads: strings in either quote, with escapes, and
    // both kinds of comment, where brackets are text.
    int deepestNesting (const char* text, size_t size)
    {
        int depth = 0, deepest = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = text[i];
            const auto next = i + 1 < size ? text[i + 1] : 0;

            if (c == '"' || c == '\'')
            {
                for (++i; i < size && text[i] != c; ++i)
                    if (text[i] == '\\')
                        ++i;
            }
            else if (c == '/' && next == '/')
            {
                while (i < size && text[i] != '\n')
                    ++i;
            }
            else if (c == '/' && next == '*')
            {
                for (i += 2; i + 1 < size && ! (text[i] == '*' && text[i + 1] == '/'); ++i)
                {
                }

                ++i;
            }
            else if (c == '[' || c == '{')
            {
                deepest = juce::jmax (deepest, ++depth);
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return deepest;
    }

    // The framework's parser looks a byte or more ahead while it reads a number, a comment's
    // opening or a keyword, without checking for the end of its text, which is not terminated.
    // Text that ends in white space or in a closing brace leaves it nothing to look ahead for.
    bool endsSafely (const char* text, size_t size)
    {
        if (size == 0)
            return true;

        const auto last = text[size - 1];
        return last == '}' || last == ' ' || last == '\t' || last == '\r' || last == '\n';
    }

#if JUCE_WINDOWS
    // The framework opens what it finds inside the bundle with the system's loader; on Windows
    // the checks below would use GetFileAttributesW and CreateFileW with the same rules.
    enum class Presence { absent, regular, other };

    Presence presenceOf (const juce::File& file)
    {
        return ! file.exists() ? Presence::absent : file.existsAsFile() ? Presence::regular : Presence::other;
    }

    bool readSafely (const juce::File& file, juce::MemoryBlock& contents)
    {
        return file.getSize() <= (juce::int64) maxModuleInformationSize && file.loadFileAsData (contents);
    }

    // There the framework searches the bundle for module files of its own accord.
    juce::File moduleFile (const juce::File&) { return {}; }
#else
    enum class Presence { absent, regular, other };

    // As the framework's own existence tests see it: through links, and a path that cannot be
    // reached counts as absent.
    Presence presenceOf (const juce::File& file)
    {
        struct stat info;

        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return Presence::absent;

        return S_ISREG (info.st_mode) ? Presence::regular : Presence::other;
    }

    // Opened without waiting for a writer, should it have become a FIFO since it was looked at.
    bool readSafely (const juce::File& file, juce::MemoryBlock& contents)
    {
        const auto fd = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        struct stat info;
        auto ok = fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maxModuleInformationSize;

        if (ok)
        {
            contents.setSize ((size_t) info.st_size);
            size_t done = 0;

            while (ok && done < contents.getSize())
            {
                const auto got = read (fd, static_cast<char*> (contents.getData()) + done, contents.getSize() - done);
                ok = got > 0 || (got < 0 && errno == EINTR);
                done += got > 0 ? (size_t) got : 0;
            }
        }

        close (fd);
        return ok;
    }

    // The module the framework loads from a bundle on Linux.
    juce::File moduleFile (const juce::File& bundle)
    {
        struct utsname machine;

        if (uname (&machine) != 0)
            return {};

        return bundle.getChildFile ("Contents")
            .getChildFile (juce::String (machine.machine) + "-linux")
            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    }
#endif
}

bool isSafeModuleInformation (const char* text, size_t size)
{
    return endsSafely (text, size) && isStrictUtf8 (text, size) && deepestNesting (text, size) <= maxModuleInformationDepth;
}

bool isSafeToExamine (const juce::String& pluginPath)
{
    const juce::File bundle (pluginPath);

    for (const auto& file : moduleInformationFiles (bundle))
    {
        const auto presence = presenceOf (file);

        if (presence == Presence::absent)
            continue;

        juce::MemoryBlock contents;

        if (presence != Presence::regular || ! readSafely (file, contents)
            || ! isSafeModuleInformation (static_cast<const char*> (contents.getData()), contents.getSize()))
            return false;
    }

    const auto module = moduleFile (bundle);
    return module == juce::File() || presenceOf (module) != Presence::other;
}

bool hasModuleInformation (const juce::String& pluginPath)
{
    for (const auto& file : moduleInformationFiles (juce::File (pluginPath)))
        if (presenceOf (file) == Presence::regular)
            return true;

    return false;
}
}
