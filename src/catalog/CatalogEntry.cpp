/*
 * Turns a bundle into a list of file stamps and splits scan outcomes into failures and the rest. A
 * plain file yields one stamp with an empty name; a folder yields its module-information files
 * first and then its modules in sorted order. Unchanged files thus give equal lists, which can be
 * compared element by element.
 */
#include "CatalogEntry.h"

#include <sys/utsname.h>

namespace velmora::catalog
{
namespace
{
    juce::String getModuleFolderName()
    {
        // Initialised on first use, so uname runs once; a machine of x86_64 gives x86_64-linux.
        static const auto name = []
        {
            utsname names {};
            return juce::String (uname (&names) == 0 ? names.machine : "") + "-linux";
        }();

        return name;
    }

    FileStamp stampFile (const juce::File& file, const juce::File& bundle)
    {
        return { file == bundle ? juce::String() : file.getRelativePathFrom (bundle),
                 file.getSize(),
                 file.getLastModificationTime().toMilliseconds() };
    }
}

std::vector<FileStamp> stampBundle (const juce::File& bundle)
{
    std::vector<FileStamp> stamps;

    if (bundle.existsAsFile())
    {
        stamps.push_back (stampFile (bundle, bundle));
        return stamps;
    }

    const auto contents = bundle.getChildFile ("Contents");

    for (const auto& info : { contents.getChildFile ("Resources/moduleinfo.json"), contents.getChildFile ("moduleinfo.json") })
        if (info.existsAsFile())
            stamps.push_back (stampFile (info, bundle));

    // The module folder the framework loads from on this machine.
    auto modules = contents.getChildFile (getModuleFolderName()).findChildFiles (juce::File::findFiles, false, "*.so");
    modules.sort();

    for (const auto& module : modules)
        stamps.push_back (stampFile (module, bundle));

    return stamps;
}

bool isFailure (ScanOutcome outcome)
{
    return outcome != ScanOutcome::scanned && outcome != ScanOutcome::unsupported;
}
}
