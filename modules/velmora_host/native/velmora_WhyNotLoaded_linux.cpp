// SPDX-License-Identifier: ISC
// The Linux part of the diagnosis: what a bundle holds for this machine, the module's ELF file,
// and what the system's loader would find for it (findDependencyProblems).

#include <dirent.h>
#include <sys/stat.h>

namespace velmora::diagnosis
{
namespace
{
    // Folders in a bundle are few; a bundle made to hold millions is read no further than this.
    constexpr int maxNamesLooked = 256;

    // Files here means whatever is not a folder once links are followed, so a link to a folder is
    // listed among the folders.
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

        // A folder that is missing or cannot be read looks the same to callers as an empty one.
        if (directory == nullptr)
            return found;

        for (auto looked = 0; looked < maxNamesLooked; ++looked)
        {
            const auto* entry = ::readdir (directory);

            if (entry == nullptr)
                break;

            const std::string_view name (entry->d_name);

            // The length is compared before the suffix is cut: for a name shorter than the
            // extension the subtraction would wrap, and substr would throw. The default empty
            // extension matches every name.
            if (name == "." || name == ".." || ! isStrictUtf8 (name.data(), name.size())
                || name.size() < std::strlen (extension) || name.substr (name.size() - std::strlen (extension)) != extension)
                continue;

            const auto child = folder.getChildFile (juce::String::fromUTF8 (name.data(), (int) name.size()));
            struct stat info {};

            // Asked with stat rather than taken from the directory entry, so links are judged by
            // their target. An entry that cannot be examined, such as a broken link, is left out.
            if (::stat (child.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) == (kind == Listed::folders))
                found.add (child);
        }

        ::closedir (directory);
        // readdir gives no fixed order. Sorting keeps the module or folders named in a reason the
        // same from run to run.
        found.sort();
        return found;
    }

    // What is named lies in the bundle: no need to ask the file system, as getRelativePathFrom does.
    juce::String relativeName (const juce::File& file, const juce::File& bundle)
    {
        const auto path = file.getFullPathName();
        // The slash keeps a neighbour from matching: /p/A.vst3x/m.so does not start with
        // /p/A.vst3/. A file inside, such as /p/A.vst3/Contents/m.so, becomes Contents/m.so.
        const auto prefix = bundle.getFullPathName() + "/";
        return path.startsWith (prefix) ? path.substring (prefix.length()) : file.getRelativePathFrom (bundle);
    }

    // Names read from files: only those that may be listed are made fit to show.
    juce::String listRawNames (const std::vector<std::string>& names)
    {
        std::vector<juce::String> shown;

        for (size_t i = 0; i < names.size() && (int) i < maxNamesListed; ++i)
            shown.push_back (describeRawName (names[i]));

        // The full count goes along with the shortened list, since shown may hold fewer names than
        // there are.
        return listNames (shown, names.size());
    }

    // Used to tell a renamed module from a library lying beside it. A file that cannot be opened,
    // or is not a shared object, is simply not a module here, without a reason of its own.
    bool isPluginModule (const juce::File& file)
    {
        auto opened = openElfFile (file);

        if (opened.bytes == nullptr)
            return false;

        const auto object = readElfObject (*opened.bytes);

        if (object.kind != ElfObject::Kind::sharedObject)
            return false;


        // An undecided answer counts as no, because the caller would otherwise advise renaming a
        // file that may be a mere library. checkModuleFile takes the opposite side and objects
        // only to a definite false.
        return findPluginFactory (*opened.bytes, object) == std::optional<bool> (true);
    }

    // There is no module for this machine where the framework looks: say what the bundle holds.
    ScanReason describeMissingModule (const juce::File& bundle, const juce::File& expected)
    {
        const auto expectedName = relativeName (expected, bundle);
        const auto moduleFolder = expected.getParentDirectory();

        // Only another plug-in module counts: the folder may also hold libraries of its own.
        for (const auto& other : listChildren (moduleFolder, Listed::files, ".so"))
            if (isPluginModule (other))
                return makeReason ("module-renamed", "the bundle holds " + relativeName (other, bundle) + " where " + expectedName
                                               + " should be: it was renamed after it was built; name it " + other.getFileNameWithoutExtension()
                                               + ".vst3 again");

        // With this machine's folder there, the other folders change nothing.
        if (moduleFolder.isDirectory())
            return makeReason ("module-missing", "the bundle has no module: " + expectedName + " is missing, and " + relativeName (moduleFolder, bundle)
                                                     + " holds no plug-in module, only libraries or other files; install the plug-in again");

        juce::StringArray linuxFolders, windowsFolders;
        auto mac = false;
        // The name of the folder the module should be in stands for this machine in the text.
        const auto machine = moduleFolder.getFileName();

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

        // Reached only when this machine's own folder is absent, so the names listed are those of
        // other machines. A Linux build for another machine is reported ahead of Windows or macOS
        // folders, as it says more about which build to get.
        if (! linuxFolders.isEmpty())
            return makeReason ("other-architecture", "the bundle holds modules only for " + linuxFolders.joinIntoString (", ") + ", and this machine is "
                                               + machine + ": install the plug-in's build for " + machine);

        if (! windowsFolders.isEmpty())
            return makeReason ("windows-only", "the bundle is built only for Windows (Contents/" + windowsFolders.joinIntoString (", Contents/")
                                         + "): install the plug-in's Linux build");

        if (mac)
            return makeReason ("macos-only", "the bundle is built only for macOS (Contents/MacOS): install the plug-in's Linux build");

        return makeReason ("module-missing", "the bundle has no module: " + expectedName + " is missing; install the plug-in again");
    }

    // Returns the first thing wrong with the module itself, or nothing when its dependencies are
    // worth looking at. The object is filled for the caller, which hands it on to
    // findDependencyProblems; it is left as passed in when the file cannot be opened.
    std::optional<ScanReason> checkModuleFile (const juce::File& module, const juce::String& name, ElfObject& object)
    {
        using Kind = ElfObject::Kind;
        auto opened = openElfFile (module);

        if (opened.bytes == nullptr)
            return makeReason ("module-unreadable", "the module " + name + " cannot be read: " + opened.problem);


        object = readElfObject (*opened.bytes);

        // Every kind but sharedObject returns here, so the code after the switch can rely on a
        // readable shared object for this machine. There is no default case, which lets a compiler
        // warn when a new kind is added.
        switch (object.kind)
        {
            case Kind::unreadable:
                return makeReason ("module-unreadable", "the module " + name + " cannot be read: " + object.problem);

            case Kind::notElf:
                return makeReason ("not-elf", "the module " + name + " is not an ELF shared object: the file is damaged or of another kind");

            case Kind::otherMachine:
                return makeReason ("wrong-machine", "the module " + name + " is built for " + object.machine + ", not for this machine: install the plug-in's build for this machine");

            case Kind::notSharedObject:
                return makeReason ("not-shared-object", "the module " + name + " is an ELF file but not a shared object (an executable or an object file), so it cannot be loaded");

            case Kind::damaged:
                return makeReason ("module-damaged", "the module file " + name + " is damaged (" + object.problem
                                                          + "): a download or a copy was broken off; install the plug-in again");

            case Kind::sharedObject:
                break;
        }

        // Only a definite false is a problem. When the answer could not be worked out, the module
        // passes and the search for a cause goes on to its dependencies.
        if (findPluginFactory (*opened.bytes, object) == std::optional<bool> (false))
            return makeReason ("no-factory", "the module " + name + " exports no GetPluginFactory: it is not a VST3 plug-in, or was built wrongly");

        return {};
    }

    // Makes one phrase for all missing versions, such as "GLIBC_2.38 of libc.so.6 (this system's
    // has up to GLIBC_2.35)". It is empty when none is missing, which describeDependencyProblems
    // uses as its test.
    juce::String describeMissingVersions (const DependencyProblems& problems)
    {
        std::vector<juce::String> versions;

        for (const auto& missing : problems.missingVersions)
            versions.push_back (describeRawName (missing.version) + " of " + describeRawName (missing.library) + " (this system's has "
                                + (missing.highest.isNotEmpty() ? "up to " + missing.highest : juce::String ("no version of it")) + ")");

        return versions.empty() ? juce::String() : "symbol versions this system lacks: " + listNames (versions, versions.size(), "; ");
    }

    // One reason is chosen even when several problems were found: missing libraries, then a
    // damaged one, then versions, then symbols. Changing this order changes both the code and the
    // advice given for the same module.
    std::optional<ScanReason> describeDependencyProblems (const DependencyProblems& problems)
    {
        const auto versions = describeMissingVersions (problems);

        if (! problems.missingLibraries.empty())
        {
            const auto one = problems.missingLibraries.size() == 1;
            // Missing versions are added to this text because the return hides the later check for
            // them; installing the library alone would leave the plug-in failing.
            return makeReason ("missing-library", "it needs " + listRawNames (problems.missingLibraries) + (one ? ", which is" : ", which are")
                                                       + " not installed: install the package that provides " + (one ? "it" : "each")
                                                       + (versions.isNotEmpty() ? "; it also needs " + versions : juce::String()));
        }

        if (! problems.damagedLibraries.empty())
        {
            // With several damaged libraries just the first is named, so another may turn up after
            // that one is repaired.
            const auto& damaged = problems.damagedLibraries.front();
            return makeReason ("library-damaged", "it needs " + describeRawName (damaged.name) + ", and the library found for it at " + damaged.path
                                                       + " is damaged (" + damaged.problem + "): install the package that provides it again");
        }

        if (versions.isNotEmpty())
            return makeReason ("missing-symbol-version", "it needs " + versions + ": it was built for a newer system; install a build made for this one");

        if (! problems.missingSymbols.empty())
            return makeReason ("missing-symbol", "it uses " + listRawNames (problems.missingSymbols) + ", which "
                                                      + listNames ({ problems.symbolsExpectedIn.strings.begin(), problems.symbolsExpectedIn.strings.end() }, (size_t) problems.symbolsExpectedIn.size())
                                                      + (problems.symbolsExpectedIn.size() == 1 ? " does" : " do")
                                                      + " not define here: the library installed is another build than the one the plug-in was made for; install the matching one");

        return {};
    }

    // The path comes from the bundle's name without its extension, so a renamed bundle is expected
    // to hold a module of the new name. That case ends in describeMissingModule. The returned file
    // need not exist.
    juce::File findModuleIn (const juce::File& bundle)
    {
        return bundle.getChildFile (juce::String (bundleLayout::getModuleFile (bundle.getFileNameWithoutExtension().toStdString())));
    }
}

// Works in stages, each needing the one before: find the module, check its file, then search for
// its dependencies. A problem in an early stage returns at once, with stopped and notChecked left
// at their defaults. A result without a problem means no cause was found, not that the module
// loads.
ModuleExamination examineModule (const juce::File& bundle,
                                 juce::uint32 deadlineMilliseconds,
                                 const std::function<bool()>& shouldStop,
                                 const juce::File& scanner)
{
    ModuleExamination examined;
    const auto isBundle = bundle.isDirectory();
    // A path that is not a folder is taken to be the module itself, and is then named by its file
    // name alone.
    const auto module = isBundle ? findModuleIn (bundle) : bundle;

    if (isBundle && ! module.exists())
    {
        examined.problem = describeMissingModule (bundle, module);
        // The text can carry names taken from the bundle, so it goes through limitReason here as
        // in the other two stages.
        examined.problem->text = limitReason (examined.problem->text);
        return examined;
    }

    const auto name = isBundle ? relativeName (module, bundle) : module.getFileName();
    ElfObject object;

    if (auto problem = checkModuleFile (module, name, object))
    {
        examined.problem = makeReason (problem->code, limitReason (problem->text));
        return examined;
    }

    // The object was filled by checkModuleFile above, so this call must stay after it. The
    // deadline and shouldStop are handed to this stage alone; the earlier ones run to their end.
    const auto problems = findDependencyProblems (module, object, LibrarySearch::forThisProcess (scanner), deadlineMilliseconds, shouldStop);
    examined.stopped = problems.stopped;
    examined.notChecked = problems.notChecked;

    // A search that was stopped has seen only part of the dependencies, so its findings are not
    // given as the cause; the caller learns of it through stopped and notChecked.
    if (auto problem = describeDependencyProblems (problems); problem.has_value() && ! problems.stopped)
    {
        examined.problem = makeReason (problem->code, limitReason (problem->text));
        examined.problem->consulted = problems.consulted;
    }

    return examined;
}
}

namespace velmora
{
// Repeats only the file check of examineModule, without the costlier search for dependencies.
std::optional<ScanReason> findWhyModuleIsDamaged (const juce::String& pluginPath)
{
    const juce::File bundle (pluginPath);
    const auto isBundle = bundle.isDirectory();
    const auto module = isBundle ? diagnosis::findModuleIn (bundle) : bundle;
    const auto name = isBundle ? diagnosis::relativeName (module, bundle) : module.getFileName();
    ElfObject object;

    // Other reasons, such as not-elf or no-factory, are dropped, so an empty result does not mean
    // the module is in order. The text is returned without passing through limitReason.
    if (auto problem = diagnosis::checkModuleFile (module, name, object); problem.has_value() && problem->code == "module-damaged")
        return problem;

    return {};
}

}
