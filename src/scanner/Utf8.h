#pragma once

#include <cstddef>

namespace velmora
{
/** True when the bytes are well-formed UTF-8 by Unicode's table: no overlong forms, no
    surrogates, nothing above U+10FFFF, no sequence cut short. A zero byte counts as text.
*/
bool isStrictUtf8 (const char* data, size_t size);
}
