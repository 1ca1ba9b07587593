// SPDX-License-Identifier: ISC
#pragma once

// Where the framework finds what it reads inside a VST3 bundle on Linux: the scanner checks
// these files before the framework reads them, and a catalog stamps them to see whether a scan
// would find something new. Plain C++, so that the scanner can include it without compiling the
// host module.

#include <string>

#if ! defined(_WIN32)
 #include <sys/utsname.h>
#endif

namespace velmora::bundleLayout
{
/** The module-information files, relative to the bundle, in the framework's order of preference. */
inline constexpr const char* moduleInformationFiles[] = { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" };

#if ! defined(_WIN32)
/** The folder of this machine's modules, relative to the bundle: Contents/<machine>-linux. */
inline const std::string& getModuleFolder()
{
    static const auto folder = []
    {
        utsname names {};
        return std::string ("Contents/") + (uname (&names) == 0 ? names.machine : "") + "-linux";
    }();

    return folder;
}

/** The module the framework loads from a bundle: its name, with .so, in the module folder. */
inline std::string getModuleFile (const std::string& bundleNameWithoutExtension)
{
    return getModuleFolder() + "/" + bundleNameWithoutExtension + ".so";
}
#endif
}
