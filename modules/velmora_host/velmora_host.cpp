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

#include "text/velmora_GuardedXml.cpp"
#if JUCE_LINUX
 #include "process/velmora_RegularFile.cpp"
 #include "native/velmora_ChildProcess_linux.cpp"
#else
 #error "velmora_host has no ChildProcess for this platform yet"
#endif

#include "process/velmora_ChildProcess.cpp"
#include "scanning/velmora_ScanOutcome.cpp"
#include "diagnosis/velmora_ElfFile.cpp"
#include "diagnosis/velmora_LoaderCache.cpp"
#include "diagnosis/velmora_Dependencies.cpp"
#include "diagnosis/velmora_WhyNotLoaded.cpp"
#include "scanning/velmora_OutOfProcessScan.cpp"
#include "scanning/velmora_OutOfProcessScanner.cpp"
#include "catalog/velmora_CatalogDocument.cpp"
