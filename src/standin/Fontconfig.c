// SPDX-License-Identifier: ISC
// fontconfig with no configuration and no fonts: nothing is created, nothing matches.
#include <fontconfig/fontconfig.h>

#include <stddef.h>

// Answers each fontconfig call with the library's own "nothing here" value and keeps no state
// between calls. A caller that creates a pattern gets null, its additions report FcFalse, and
// matching ends in FcResultNoMatch. Nothing is ever allocated, so the destroy functions have
// nothing to release.
FcConfig* FcInitLoadConfigAndFonts (void) { return NULL; }
void FcConfigDestroy (FcConfig* config) {}
FcBool FcConfigSubstitute (FcConfig* config, FcPattern* p, FcMatchKind kind) { return FcFalse; }
void FcDefaultSubstitute (FcPattern* pattern) {}

// Writes the reason as well as returning null, so a caller may test either one; result is written
// without a check and must point to storage.
FcPattern* FcFontMatch (FcConfig* config, FcPattern* p, FcResult* result)
{
    *result = FcResultNoMatch;
    return NULL;
}

FcPattern* FcPatternCreate (void) { return NULL; }
FcPattern* FcNameParse (const FcChar8* name) { return NULL; }
void FcPatternDestroy (FcPattern* p) {}
FcBool FcPatternAddWeak (FcPattern* p, const char* object, FcValue value, FcBool append) { return FcFalse; }
FcBool FcPatternAddCharSet (FcPattern* p, const char* object, const FcCharSet* c) { return FcFalse; }
FcBool FcPatternAddLangSet (FcPattern* p, const char* object, const FcLangSet* ls) { return FcFalse; }
// The integer here and the string in the next getter are left unwritten, so a caller must look at
// the result before it reads them.
FcResult FcPatternGetInteger (const FcPattern* p, const char* object, int n, int* i) { return FcResultNoMatch; }
FcResult FcPatternGetString (const FcPattern* p, const char* object, int n, FcChar8** s) { return FcResultNoMatch; }

FcCharSet* FcCharSetCreate (void) { return NULL; }
FcBool FcCharSetAddChar (FcCharSet* fcs, FcChar32 ucs4) { return FcFalse; }
void FcCharSetDestroy (FcCharSet* fcs) {}

FcLangSet* FcLangSetCreate (void) { return NULL; }
FcBool FcLangSetAdd (FcLangSet* ls, const FcChar8* lang) { return FcFalse; }
void FcLangSetDestroy (FcLangSet* ls) {}
