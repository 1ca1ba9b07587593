// SPDX-License-Identifier: ISC
#ifdef VELMORA_HOST_H_INCLUDED
 /* When you add this cpp file to your project, you mustn't include it in a file where you've
    already included any other headers - just put it inside a file on its own, possibly with your
    config flags preceding it, but don't include anything else. That also includes avoiding any
    automatic prefix header files that the compiler may be using.
 */
 #error "Incorrect use of JUCE cpp file"
#endif

#include "velmora_host.h"
// The contract's checks of files, which need the system's headers: the module's own, not its
// hosts'. A program that uses them includes them itself.
#include "contract/velmora_BundleLayout.h"
#include "contract/velmora_ModuleInformation.h"
#include "contract/velmora_WriteWhole.h"
#include "diagnosis/velmora_ModuleExamination.h"

#if JUCE_LINUX
 #include "native/velmora_FileDescriptor_posix.h"
 #include "native/velmora_RegularFile_posix.h"
 #include "native/velmora_RegularFile_posix.cpp"
 #include "native/velmora_ChildProcess_linux.cpp"
 #include "native/velmora_ElfFile_linux.cpp"
 #include "native/velmora_LoaderCache_linux.cpp"
 #include "native/velmora_Dependencies_linux.cpp"
 #include "native/velmora_WhyNotLoaded_linux.cpp"
#else
 #error "velmora_host has no child process, file reader or diagnosis for this platform yet"
#endif

#include "text/velmora_GuardedXml.cpp"
#include "process/velmora_ChildProcess.cpp"
#include "scanning/velmora_ScanOutcome.cpp"
#include "diagnosis/velmora_WhyNotLoaded.cpp"
#include "scanning/velmora_OutOfProcessScan.cpp"
#include "scanning/velmora_OutOfProcessScanner.cpp"
#include "catalog/velmora_CatalogDocument.cpp"
