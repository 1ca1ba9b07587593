#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** The largest module-information file the scan reads. A type takes about 700 bytes of it, so
    this holds some 20,000 types; the framework's parse needs several times the file's size.
*/
inline constexpr size_t maxModuleInformationSize = (size_t) 16 * 1024 * 1024;

/** How deeply arrays and objects may nest in a module-information file; real ones nest 4 deep. */
inline constexpr int maxModuleInformationDepth = 16;

/** True when module-information text is safe for the framework's parser: strict UTF-8 (its
    string handling writes past its buffer on overlong forms), nested no deeper than
    maxModuleInformationDepth (its parser recurses once per level; brackets inside strings and
    comments do not count), and ending in white space or a closing brace (the parser reads past
    the end of text that stops inside a number, a keyword or a comment's opening).
*/
bool isSafeModuleInformation (const char* text, size_t size);

/** What the scan needs to know of a plug-in before the framework examines it. */
struct BundleCheck
{
    /** Everything the framework's VST3 hosting would read from the plug-in can be read without
        blocking, exhausting memory or corrupting it: each module-information file it looks for
        is, when present, a regular file (after following links) of at most
        maxModuleInformationSize bytes with safe text, and the module file it would load is,
        when present, a regular file. When false, the plug-in is a broken one.
    */
    bool safeToExamine = false;

    /** It has a module-information file, from which the framework reads its types without
        loading its code.
    */
    bool hasModuleInformation = false;
};

BundleCheck checkBundle (const juce::String& pluginPath);
}
