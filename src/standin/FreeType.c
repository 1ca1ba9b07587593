// SPDX-License-Identifier: ISC
// FreeType as the framework sees it when no font can be opened: no library and no face is ever
// made, so the framework finds no typeface, and the functions that take one are never reached.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

// Gives FreeType calls an answer that is a failure by the library's convention: functions with an
// error result return this shared non-zero code, while those that return a glyph index or a truth
// value return 0. Control starts at one of the two functions that make a library, which hand back
// null with the error. No state is kept, so calls may come in any order. The fixed-point product
// is the exception, as it computes a real result.
static const FT_Error noFonts = FT_Err_Unimplemented_Feature;

// The handle is cleared before the failure is returned, so a caller that overlooks the error holds
// null and not an uninitialised pointer; the other functions that make a library or a face do the
// same.
FT_Error FT_Init_FreeType (FT_Library* alibrary)
{
    *alibrary = NULL;
    return noFonts;
}

FT_Error FT_New_Library (FT_Memory memory, FT_Library* alibrary)
{
    *alibrary = NULL;
    return noFonts;
}

FT_Error FT_New_Face (FT_Library library, const char* filepathname, FT_Long face_index, FT_Face* aface)
{
    *aface = NULL;
    return noFonts;
}

FT_Error FT_New_Memory_Face (FT_Library library, const FT_Byte* file_base, FT_Long file_size, FT_Long face_index, FT_Face* aface)
{
    *aface = NULL;
    return noFonts;
}

// No reference count exists behind these calls, and the matching release functions free nothing,
// because no library or face was handed out.
FT_Error FT_Reference_Library (FT_Library library) { return noFonts; }
FT_Error FT_Reference_Face (FT_Face face) { return noFonts; }
void FT_Add_Default_Modules (FT_Library library) {}
void FT_Set_Default_Properties (FT_Library library) {}
FT_Error FT_Done_Library (FT_Library library) { return noFonts; }
FT_Error FT_Done_FreeType (FT_Library library) { return noFonts; }
FT_Error FT_Done_Face (FT_Face face) { return noFonts; }

FT_Error FT_Select_Charmap (FT_Face face, FT_Encoding encoding) { return noFonts; }
FT_Error FT_Set_Charmap (FT_Face face, FT_CharMap charmap) { return noFonts; }
FT_Error FT_Set_Char_Size (FT_Face face, FT_F26Dot6 char_width, FT_F26Dot6 char_height, FT_UInt horz_resolution, FT_UInt vert_resolution) { return noFonts; }
void FT_Set_Transform (FT_Face face, FT_Matrix* matrix, FT_Vector* delta) {}
// This 0 is a glyph index and not a success code: FreeType reserves index 0 for the missing glyph,
// so each character counts as absent.
FT_UInt FT_Get_Char_Index (FT_Face face, FT_ULong charcode) { return 0; }
FT_UInt FT_Face_GetCharVariantIndex (FT_Face face, FT_ULong charcode, FT_ULong variantSelector) { return 0; }
FT_UInt FT_Get_Name_Index (FT_Face face, const FT_String* glyph_name) { return 0; }
FT_Error FT_Load_Glyph (FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags) { return noFonts; }
FT_Error FT_Outline_Decompose (FT_Outline* outline, const FT_Outline_Funcs* func_interface, void* user) { return noFonts; }
FT_Error FT_Outline_EmboldenXY (FT_Outline* outline, FT_Pos xstrength, FT_Pos ystrength) { return noFonts; }

// The advance is zeroed even though the call fails, so a caller that adds it up regardless adds
// nothing.
FT_Error FT_Get_Advance (FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance)
{
    *padvance = 0;
    return noFonts;
}

FT_Error FT_Get_Kerning (FT_Face face, FT_UInt left_glyph, FT_UInt right_glyph, FT_UInt kern_mode, FT_Vector* akerning)
{
    akerning->x = 0;
    akerning->y = 0;
    return noFonts;
}

FT_Error FT_Get_Glyph_Name (FT_Face face, FT_UInt glyph_index, FT_Pointer buffer, FT_UInt buffer_max)
{
    // With a size of 0 not even the terminator fits, so the buffer stays untouched; with 1 or more
    // it becomes an empty string.
    if (buffer_max > 0)
        *(char*) buffer = '\0';

    return noFonts;
}

FT_Error FT_Load_Sfnt_Table (FT_Face face, FT_ULong tag, FT_Long offset, FT_Byte* buffer, FT_ULong* length) { return noFonts; }
FT_Error FT_Sfnt_Table_Info (FT_Face face, FT_UInt table_index, FT_ULong* tag, FT_ULong* length) { return noFonts; }

// Arithmetic needs no font: 16.16 fixed-point product, rounded half away from zero as FreeType's.
FT_Long FT_MulFix (FT_Long a, FT_Long b)
{
    // The operand is widened before the multiplication because two 16.16 values can overflow a
    // 32-bit FT_Long. For example, 0x18000 (1.5) times 0x8000 (0.5) ends as 0xC000 (0.75).
    const long long product = (long long) a * b;
    // A negative product is negated, rounded and negated back, so ties go away from zero: -0x8000
    // gives -1, just as 0x8000 gives 1. Adding 0x8000 to the negative product and shifting would
    // give 0.
    const long long rounded = product < 0 ? -((-product + 0x8000) >> 16) : (product + 0x8000) >> 16;
    return (FT_Long) rounded;
}

// The colour glyph interface, which the framework's text shaping uses with FreeType 2.13 and
// later (Debian 13): with no face, nothing has colour glyphs.
#if (FREETYPE_MAJOR * 10000 + FREETYPE_MINOR * 100 + FREETYPE_PATCH) >= 21300
 #include FT_COLOR_H

FT_Error FT_Palette_Select (FT_Face face, FT_UShort palette_index, FT_Color** apalette) { return noFonts; }
// A 0 here means that there is no further layer, so a loop over layers ends at its first call,
// with the output arguments unwritten.
FT_Bool FT_Get_Color_Glyph_Layer (FT_Face face, FT_UInt base_glyph, FT_UInt* aglyph_index, FT_UInt* acolor_index, FT_LayerIterator* iterator) { return 0; }
FT_Bool FT_Get_Color_Glyph_Paint (FT_Face face, FT_UInt base_glyph, FT_Color_Root_Transform root_transform, FT_OpaquePaint* paint) { return 0; }
FT_Bool FT_Get_Color_Glyph_ClipBox (FT_Face face, FT_UInt base_glyph, FT_ClipBox* clip_box) { return 0; }
FT_Bool FT_Get_Paint_Layers (FT_Face face, FT_LayerIterator* iterator, FT_OpaquePaint* paint) { return 0; }
FT_Bool FT_Get_Colorline_Stops (FT_Face face, FT_ColorStop* color_stop, FT_ColorStopIterator* iterator) { return 0; }
FT_Bool FT_Get_Paint (FT_Face face, FT_OpaquePaint opaque_paint, FT_COLR_Paint* paint) { return 0; }
#endif
