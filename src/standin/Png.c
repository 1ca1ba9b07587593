// SPDX-License-Identifier: ISC
// libpng that cannot allocate its structures: the framework's reader and writer give up at the
// first call, before any other is reached.
#include <png.h>

// Stops PNG work at its first step: the functions that create a structure return null without
// calling the error callback they are given. The remaining functions ignore their arguments, and
// those with a result return null or 0, so no callback is stored, no image data moves and no state
// links one call to the next.
png_structp png_create_read_struct (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn) { return NULL; }
png_structp png_create_write_struct (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn) { return NULL; }
png_infop png_create_info_struct (png_const_structrp png_ptr) { return NULL; }
// The caller's pointers are not reset here as libpng would do; they already hold the null that the
// create functions returned.
void png_destroy_read_struct (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr) {}
void png_destroy_write_struct (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {}

// libpng's png_jmpbuf macro dereferences this result, so a caller has to stop at the null
// structure before it sets up its jump.
jmp_buf* png_set_longjmp_fn (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) { return NULL; }
void png_set_error_fn (png_structrp png_ptr, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warning_fn) {}
void png_set_read_fn (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn) {}
void png_set_write_fn (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn, png_flush_ptr output_flush_fn) {}
png_voidp png_get_io_ptr (png_const_structrp png_ptr) { return NULL; }

void png_read_info (png_structrp png_ptr, png_inforp info_ptr) {}
void png_read_image (png_structrp png_ptr, png_bytepp image) {}
void png_read_end (png_structrp png_ptr, png_inforp info_ptr) {}
// The 0 says that no header is available; width, height and the other outputs keep whatever they
// held.
png_uint_32 png_get_IHDR (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32* width, png_uint_32* height, int* bit_depth, int* color_type, int* interlace_method, int* compression_method, int* filter_method) { return 0; }
png_uint_32 png_get_valid (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag) { return 0; }
png_uint_32 png_get_tRNS (png_const_structrp png_ptr, png_inforp info_ptr, png_bytep* trans_alpha, int* num_trans, png_color_16p* trans_color) { return 0; }
void png_set_strip_16 (png_structrp png_ptr) {}
void png_set_expand (png_structrp png_ptr) {}
void png_set_gray_to_rgb (png_structrp png_ptr) {}
void png_set_add_alpha (png_structrp png_ptr, png_uint_32 filler, int flags) {}

void png_set_IHDR (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height, int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method) {}
void png_set_sBIT (png_const_structrp png_ptr, png_inforp info_ptr, png_const_color_8p sig_bit) {}
void png_set_shift (png_structrp png_ptr, png_const_color_8p true_bits) {}
void png_set_packing (png_structrp png_ptr) {}
void png_write_info (png_structrp png_ptr, png_const_inforp info_ptr) {}
// Rows are dropped and the write callback is never called, so nothing reaches the caller's stream.
void png_write_rows (png_structrp png_ptr, png_bytepp row, png_uint_32 num_rows) {}
void png_write_end (png_structrp png_ptr, png_inforp info_ptr) {}
