// SPDX-License-Identifier: ISC
// Reads any bytes as what a scanner wrote on its standard error: kept a piece at a time as the
// child process's pipe gives it, then made the text a report carries. The first two bytes choose
// how many bytes are kept and how large the pieces are. Any property that fails traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

using velmora::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    const auto kept = (size_t) data[0] + 1, piece = (size_t) data[1] + 1;
    const std::string written (reinterpret_cast<const char*> (data + 2), size - 2);

    velmora::StandardErrorTail tail;

    for (size_t at = 0; at < written.size(); at += piece)
        tail.append (written.data() + at, std::min (piece, written.size() - at), kept);

    // Exactly the last bytes written, and whether more came before them.
    const auto start = written.size() > kept ? written.size() - kept : 0;
    require (tail.bytes == written.substr (start));
    require (tail.cut == (written.size() > kept));

    // Strict UTF-8 with no control character but newline and tab, each byte at most \xNN.
    const auto text = velmora::describeStandardError (tail);
    const auto utf8 = text.toStdString();
    require (velmora::isStrictUtf8 (utf8.data(), utf8.size()));
    require (utf8.size() <= 4 * tail.bytes.size());

    for (const auto c : text)
        require (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f && (c < 0x80 || c >= 0xa0)));

    // Text that is fit to show as it is stays as it is: strict UTF-8, none of the controls.
    auto fit = ! tail.cut && velmora::isStrictUtf8 (tail.bytes.data(), tail.bytes.size());

    for (size_t i = 0; fit && i < tail.bytes.size(); ++i)
    {
        const auto byte = (unsigned char) tail.bytes[i];
        const auto next = i + 1 < tail.bytes.size() ? (unsigned char) tail.bytes[i + 1] : 0;
        fit = (byte >= 0x20 || byte == '\n' || byte == '\t') && byte != 0x7f && ! (byte == 0xc2 && next < 0xa0);
    }

    if (fit)
        require (utf8 == tail.bytes);

    return 0;
}
