// SPDX-License-Identifier: ISC
// libjpeg that reads no image and writes no bytes. A reader fails, through the caller's
// error_exit, at the header; a writer takes every row and emits nothing. The framework allocates
// its source manager and its row buffer through the object's memory manager before either, so
// that part is real: blocks from malloc, all freed with the object. Running out of memory gives
// a null pointer, not error_exit: the framework sets the client data its error_exit writes
// through only after its first allocation.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h> // jpeglib.h needs FILE and size_t first
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

typedef struct Block
{
    struct Block* next;
    max_align_t data[];
} Block;

typedef struct
{
    struct jpeg_memory_mgr methods;
    Block* blocks;
} Memory;

static void failToRead (j_decompress_ptr cinfo)
{
    cinfo->err->msg_code = JERR_NOT_COMPILED;
    cinfo->err->error_exit ((j_common_ptr) cinfo);
}

static void* allocate (j_common_ptr cinfo, int pool_id, size_t size)
{
    Memory* const memory = (Memory*) cinfo->mem;
    Block* const block = size <= SIZE_MAX - sizeof (Block) ? malloc (sizeof (Block) + size) : NULL;

    if (block == NULL)
        return NULL;

    block->next = memory->blocks;
    memory->blocks = block;
    return block->data;
}

static JSAMPARRAY allocateRows (j_common_ptr cinfo, int pool_id, JDIMENSION samplesperrow, JDIMENSION numrows)
{
    const size_t rowSize = (size_t) samplesperrow * sizeof (JSAMPLE);

    if (numrows != 0 && rowSize > SIZE_MAX / numrows - sizeof (JSAMPROW))
        return NULL;

    JSAMPARRAY const rows = allocate (cinfo, pool_id, numrows * (sizeof (JSAMPROW) + rowSize));

    if (rows != NULL)
        for (JDIMENSION row = 0; row < numrows; ++row)
            rows[row] = (JSAMPROW) (rows + numrows) + row * rowSize;

    return rows;
}

static void keepPool (j_common_ptr cinfo, int pool_id) {}

static void destroyMemory (j_common_ptr cinfo)
{
    Memory* const memory = (Memory*) cinfo->mem;

    if (memory == NULL)
        return;

    while (memory->blocks != NULL)
    {
        Block* const next = memory->blocks->next;
        free (memory->blocks);
        memory->blocks = next;
    }

    free (memory);
    cinfo->mem = NULL;
}

// The caller has set err (and may have set client_data); the rest starts empty, as libjpeg's does.
static void create (j_common_ptr cinfo, size_t structsize, boolean isDecompressor)
{
    struct jpeg_error_mgr* const err = cinfo->err;
    void* const clientData = cinfo->client_data;
    memset (cinfo, 0, structsize);
    cinfo->err = err;
    cinfo->client_data = clientData;
    cinfo->is_decompressor = isDecompressor;

    Memory* const memory = calloc (1, sizeof (Memory));

    if (memory == NULL)
        return;

    memory->methods.alloc_small = allocate;
    memory->methods.alloc_large = allocate;
    memory->methods.alloc_sarray = allocateRows;
    memory->methods.free_pool = keepPool;
    memory->methods.self_destruct = destroyMemory;
    cinfo->mem = &memory->methods;
}

void jpeg_CreateDecompress (j_decompress_ptr cinfo, int version, size_t structsize)
{
    create ((j_common_ptr) cinfo, structsize, TRUE);
}

void jpeg_CreateCompress (j_compress_ptr cinfo, int version, size_t structsize)
{
    create ((j_common_ptr) cinfo, structsize, FALSE);
}

void jpeg_destroy_decompress (j_decompress_ptr cinfo) { destroyMemory ((j_common_ptr) cinfo); }
void jpeg_destroy_compress (j_compress_ptr cinfo) { destroyMemory ((j_common_ptr) cinfo); }

int jpeg_read_header (j_decompress_ptr cinfo, boolean require_image)
{
    failToRead (cinfo);
    return JPEG_SUSPENDED;
}

void jpeg_calc_output_dimensions (j_decompress_ptr cinfo) { failToRead (cinfo); }

boolean jpeg_start_decompress (j_decompress_ptr cinfo)
{
    failToRead (cinfo);
    return FALSE;
}

JDIMENSION jpeg_read_scanlines (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines)
{
    failToRead (cinfo);
    return 0;
}

boolean jpeg_finish_decompress (j_decompress_ptr cinfo) { return FALSE; }
boolean jpeg_resync_to_restart (j_decompress_ptr cinfo, int desired) { return FALSE; }

void jpeg_set_defaults (j_compress_ptr cinfo) {}
void jpeg_set_quality (j_compress_ptr cinfo, int quality, boolean force_baseline) {}
void jpeg_start_compress (j_compress_ptr cinfo, boolean write_all_tables) { cinfo->next_scanline = 0; }

JDIMENSION jpeg_write_scanlines (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines)
{
    const JDIMENSION left = cinfo->next_scanline < cinfo->image_height ? cinfo->image_height - cinfo->next_scanline : 0;
    const JDIMENSION taken = num_lines < left ? num_lines : left;
    cinfo->next_scanline += taken;
    return taken;
}

void jpeg_finish_compress (j_compress_ptr cinfo) {}
