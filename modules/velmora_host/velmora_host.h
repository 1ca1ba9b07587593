// SPDX-License-Identifier: ISC
/*******************************************************************************
 The block below describes the properties of this module, and is read by
 the Projucer and by juce_add_module.

 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 velmora_host
  vendor:             velmora
  version:            1.0.0
  name:               Velmora host
  description:        Out-of-process VST3 scanning through the velmora scanner: one scanner process per plug-in, with a time limit, every run classified, and a KnownPluginList::CustomScanner on top.
  minimumCppStandard: 17

  dependencies:       juce_audio_processors

 END_JUCE_MODULE_DECLARATION

*******************************************************************************/

#pragma once
#define VELMORA_HOST_H_INCLUDED

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contract/velmora_ScannerContract.h"
#include "contract/velmora_StrictUtf8.h"
#include "text/velmora_ByteRuns.h"
#include "text/velmora_GuardedXml.h"
#include "process/velmora_ChildProcess.h"
#include "scanning/velmora_ScanOutcome.h"
#if JUCE_LINUX
 #include "native/velmora_ElfFile_linux.h"
 #include "native/velmora_LoaderCache_linux.h"
 #include "native/velmora_Dependencies_linux.h"
#endif
#include "diagnosis/velmora_WhyNotLoaded.h"
#include "scanning/velmora_OutOfProcessScan.h"
#include "scanning/velmora_OutOfProcessScanner.h"
#include "catalog/velmora_CatalogDocument.h"
