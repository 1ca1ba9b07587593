#include "BundleCheck.h"

#include <velmora_BundleLayout.h>
#include <velmora_StrictUtf8.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace velmora
{
namespace
{
    // The JSON5 that the framework's parser reads: strings in either quote, with escapes, and
    // both kinds of comment, where brackets are text.
    int deepestNesting (const char* text, size_t size)
    {
        static constexpr auto isMarkup = []
        {
            std::array<bool, 256> table {};

            for (const auto c : std::string_view ("\"'/[]{}"))
                table[(unsigned char) c] = true;

            return table;
        }();

        int depth = 0, deepest = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = text[i];

            if (! isMarkup[(unsigned char) c])
                continue;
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

    enum class Presence
    {
        absent,
        regular,
        other
    };

#if JUCE_WINDOWS
    // The framework opens what it finds inside the bundle with the system's loader; on Windows
    // the checks below would use GetFileAttributesW and CreateFileW with the same rules.
    Presence presenceOf (const std::string& path)
    {
        const auto file = juce::File (juce::String::fromUTF8 (path.c_str()));
        return ! file.exists() ? Presence::absent : file.existsAsFile() ? Presence::regular : Presence::other;
    }

    bool readSafely (const std::string& path, juce::MemoryBlock& contents)
    {
        const auto file = juce::File (juce::String::fromUTF8 (path.c_str()));
        return file.getSize() <= (juce::int64) maxModuleInformationSize && file.loadFileAsData (contents);
    }

    // There the framework searches the bundle for module files of its own accord.
    std::string moduleFile (const std::string&, const juce::File&) { return {}; }
#else
    // As the framework's own existence tests see it: through links, and a path that cannot be
    // reached counts as absent.
    Presence presenceOf (const std::string& path)
    {
        struct stat info;

        if (stat (path.c_str(), &info) != 0)
            return Presence::absent;

        return S_ISREG (info.st_mode) ? Presence::regular : Presence::other;
    }

    // Opened without waiting for a writer, should it have become a FIFO since it was looked at.
    bool readSafely (const std::string& path, juce::MemoryBlock& contents)
    {
        const auto fd = open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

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
    std::string moduleFile (const std::string& bundlePath, const juce::File& bundle)
    {
        return bundlePath + "/" + bundleLayout::getModuleFile (bundle.getFileNameWithoutExtension().toStdString());
    }
#endif
}

bool isSafeModuleInformation (const char* text, size_t size)
{
    return endsSafely (text, size) && isStrictUtf8 (text, size) && deepestNesting (text, size) <= maxModuleInformationDepth;
}

BundleCheck checkBundle (const juce::String& pluginPath)
{
    const juce::File bundle (pluginPath);
    const auto bundlePath = bundle.getFullPathName().toStdString();
    BundleCheck result;

    for (const auto* place : bundleLayout::moduleInformationFiles)
    {
        const auto path = bundlePath + "/" + place;
        const auto presence = presenceOf (path);

        if (presence == Presence::absent)
            continue;

        juce::MemoryBlock contents;

        if (presence != Presence::regular || ! readSafely (path, contents)
            || ! isSafeModuleInformation (static_cast<const char*> (contents.getData()), contents.getSize()))
            return result;

        result.hasModuleInformation = true;
    }

    const auto module = moduleFile (bundlePath, bundle);
    result.safeToExamine = module.empty() || presenceOf (module) != Presence::other;
    return result;
}
}
