// SPDX-License-Identifier: ISC
#include <dirent.h>
#include <sys/stat.h>

namespace velmora
{
namespace
{
    // Folders in a bundle are few; a bundle made to hold millions is read no further than this.
    constexpr int maxNamesLooked = 256;

    enum class Listed
    {
        files,
        folders
    };

    // Read with readdir, as the bundle search reads folders: a name that is not UTF-8 is passed
    // over (the framework's strings read past the end of a cut sequence), and only so many are read.
    juce::Array<juce::File> listChildren (const juce::File& folder, Listed kind, const char* extension = "")
    {
        juce::Array<juce::File> found;
        auto* directory = ::opendir (folder.getFullPathName().toRawUTF8());

        if (directory == nullptr)
            return found;

        for (auto looked = 0; looked < maxNamesLooked; ++looked)
        {
            const auto* entry = ::readdir (directory);

            if (entry == nullptr)
                break;

            const std::string_view name (entry->d_name);

            if (name == "." || name == ".." || ! isStrictUtf8 (name.data(), name.size())
                || name.size() < std::strlen (extension) || name.substr (name.size() - std::strlen (extension)) != extension)
                continue;

            const auto child = folder.getChildFile (juce::String::fromUTF8 (name.data(), (int) name.size()));
            struct stat info {};

            if (::stat (child.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) == (kind == Listed::folders))
                found.add (child);
        }

        ::closedir (directory);
        found.sort();
        return found;
    }

    juce::String relativeName (const juce::File& file, const juce::File& bundle)
    {
        return file.getRelativePathFrom (bundle);
    }

    std::optional<ScanReason> checkModuleInformation (const juce::File& bundle)
    {
        for (const auto* place : bundleLayout::moduleInformationFiles)
        {
            std::string text;
            const auto read = readRegularFile (bundle.getChildFile (place), (juce::int64) maxModuleInformationSize, text);
            const auto* problem = read.state == RegularFile::State::opened ? findModuleInformationProblem (text.data(), text.size()) : nullptr;

            if (read.state == RegularFile::State::missing || (read.state == RegularFile::State::opened && problem == nullptr))
                continue;

            return ScanReason { "module-info-rejected", juce::String (place) + " was turned away unread, because "
                                                            + (problem != nullptr ? juce::String (problem) : read.problem) + ": mend or remove the file" };
        }

        return {};
    }

    // There is no module for this machine where the framework looks: say what the bundle holds.
    ScanReason describeMissingModule (const juce::File& bundle, const juce::File& expected)
    {
        const auto expectedName = relativeName (expected, bundle);
        const auto others = listChildren (expected.getParentDirectory(), Listed::files, ".so");

        if (! others.isEmpty())
            return { "module-renamed", "the bundle holds " + relativeName (others[0], bundle) + " where " + expectedName
                                           + " should be: it was renamed after it was built; name it " + others[0].getFileNameWithoutExtension()
                                           + ".vst3 again" };

        juce::StringArray linuxFolders, windowsFolders;
        auto mac = false;

        for (const auto& folder : listChildren (bundle.getChildFile ("Contents"), Listed::folders))
        {
            const auto name = folder.getFileName();

            if (name.endsWith ("-linux"))
                linuxFolders.add (name);
            else if (name.endsWith ("-win"))
                windowsFolders.add (name);
            else if (name == "MacOS")
                mac = true;
        }

        const auto machine = juce::File (bundleLayout::getModuleFolder()).getFileName();

        if (! linuxFolders.isEmpty())
            return { "other-architecture", "the bundle holds modules only for " + linuxFolders.joinIntoString (", ") + ", and this machine is "
                                               + machine + ": install the plug-in's build for " + machine };

        if (! windowsFolders.isEmpty())
            return { "windows-only", "the bundle is built only for Windows (Contents/" + windowsFolders.joinIntoString (", Contents/")
                                         + "): install the plug-in's Linux build" };

        if (mac)
            return { "macos-only", "the bundle is built only for macOS (Contents/MacOS): install the plug-in's Linux build" };

        return { "module-missing", "the bundle has no module: " + expectedName + " is missing; install the plug-in again" };
    }

    std::optional<ScanReason> checkModuleFile (const juce::File& module, const juce::String& name)
    {
        using Kind = ModuleFileFacts::Kind;
        const auto facts = inspectModuleFile (module);

        switch (facts.kind)
        {
            case Kind::unreadable:
                return ScanReason { "module-unreadable", "the module " + name + " cannot be read: " + facts.problem };

            case Kind::notElf:
                return ScanReason { "not-elf", "the module " + name + " is not an ELF shared object: the file is damaged or of another kind" };

            case Kind::otherMachine:
                return ScanReason { "wrong-machine", "the module " + name + " is built for " + facts.machine + ", not for this machine: install the plug-in's build for this machine" };

            case Kind::notSharedObject:
                return ScanReason { "not-shared-object", "the module " + name + " is an ELF file but not a shared object (an executable or an object file), so it cannot be loaded" };

            case Kind::sharedObject:
                break;
        }

        if (facts.exportsFactory == false)
            return ScanReason { "no-factory", "the module " + name + " exports no GetPluginFactory: it is not a VST3 plug-in, or was built wrongly" };

        return {};
    }

    juce::String describeMissingVersion (const LoaderTrace::MissingVersion& missing)
    {
        // The loader names the library by the path it found it at.
        if (! missing.library.startsWithChar ('/'))
            return missing.version + " of " + missing.library;

        const juce::File library (missing.library);
        const auto has = findHighestOfFamily (findDefinedVersions (library), missing.version);

        return missing.version + " of " + library.getFileName() + " (this system's has " + (has.isNotEmpty() ? "up to " + has : "no version of it") + ")";
    }
}

std::optional<ScanReason> describeLoaderTrace (const LoaderTrace& trace)
{
    juce::StringArray versions;

    for (const auto& missing : trace.missingVersions)
        versions.add (describeMissingVersion (missing));

    const auto versionsText = versions.isEmpty() ? juce::String()
                                                 : "symbol versions this system lacks: " + versions.joinIntoString ("; ");

    if (! trace.missingLibraries.isEmpty())
        return ScanReason { "missing-library", "it needs " + trace.missingLibraries.joinIntoString (", ")
                                                   + (trace.missingLibraries.size() == 1 ? ", which is" : ", which are")
                                                   + " not installed: install the package that provides "
                                                   + (trace.missingLibraries.size() == 1 ? "it" : "each")
                                                   + (versionsText.isNotEmpty() ? "; it also needs " + versionsText : juce::String()) };

    if (! versions.isEmpty())
        return ScanReason { "missing-symbol-version", "it needs " + versionsText + ": it was built for a newer system; install a build made for this one" };

    return {};
}

std::optional<ScanReason> findWhyNotLoaded (const juce::String& pluginPath,
                                            juce::RelativeTime timeLimit,
                                            const std::function<bool()>& shouldStop)
{
    const juce::File bundle (pluginPath);
    auto module = bundle;

    if (bundle.isDirectory())
    {
        if (auto rejected = checkModuleInformation (bundle))
            return rejected;

        module = bundle.getChildFile (juce::String (bundleLayout::getModuleFile (bundle.getFileNameWithoutExtension().toStdString())));

        if (! module.exists())
            return describeMissingModule (bundle, module);
    }

    const auto name = bundle.isDirectory() ? relativeName (module, bundle) : module.getFileName();

    if (auto problem = checkModuleFile (module, name))
        return problem;

    const auto trace = traceModuleDependencies (module, timeLimit, shouldStop);

    if (shouldStop != nullptr && shouldStop())
        return {};

    if (trace.has_value())
        if (auto problem = describeLoaderTrace (*trace))
            return problem;

    // Without the loader (no process to be had, a host linked statically), say what was not checked.
    const juce::String checked = trace.has_value() ? "the module's files and dependencies are in place"
                                                   : "the module's files are in place (its dependencies could not be checked: the system's loader could not be run)";

    return ScanReason { "plugin-refused", checked + ", so the plug-in itself refused to load: a licence, a missing resource or a failed initialisation; ask its maker" };
}

}
