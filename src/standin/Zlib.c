// SPDX-License-Identifier: ISC
// zlib whose streams carry no data: an inflating stream never starts, so the framework's gzip
// reader reads nothing; a deflating stream refuses every byte and ends empty when told to
// finish, since the framework's gzip writer repeats its last step until the stream ends. The
// checksum needs no stream and is computed.
#include <zlib.h>

int inflateInit2_ (z_streamp strm, int windowBits, const char* version, int stream_size) { return Z_STREAM_ERROR; }
int inflate (z_streamp strm, int flush) { return Z_STREAM_ERROR; }
int inflateEnd (z_streamp strm) { return Z_STREAM_ERROR; }

int deflateInit2_ (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char* version, int stream_size) { return Z_OK; }
int deflateParams (z_streamp strm, int level, int strategy) { return Z_STREAM_ERROR; }
int deflate (z_streamp strm, int flush) { return flush == Z_FINISH ? Z_STREAM_END : Z_STREAM_ERROR; }
int deflateEnd (z_streamp strm) { return Z_OK; }

uLong crc32 (uLong crc, const Bytef* buf, uInt len)
{
    if (buf == Z_NULL)
        return 0;

    crc = ~crc & 0xffffffffUL;

    while (len-- > 0)
    {
        crc ^= *buf++;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320UL & (0 - (crc & 1)));
    }

    return ~crc & 0xffffffffUL;
}
