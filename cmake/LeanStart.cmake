# SPDX-License-Identifier: ISC
# A scan costs little more than starting the process, so on Linux the release build is linked
# to start lean: only the C library (and what the plug-ins themselves need) is loaded at run
# time, the framework's font and image libraries being stand-ins (cmake/FrameworkLibrary.cmake),
# the executable needs no relocation at start, code nothing calls is left out, and the
# framework is optimised across its modules at link time.
#
# velmora_make_lean (target) applies it to a target; it does nothing where lean start is off.

include(CheckPIESupported)
check_pie_supported()
include(CheckIPOSupported)
check_ipo_supported(RESULT VELMORA_IPO_SUPPORTED LANGUAGES CXX)

option(VELMORA_LEAN_START "Link the executables statically against the C++ runtime, without PIE" ON)

if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
   OR VELMORA_SANITIZE OR VELMORA_BUILD_FUZZERS)
    set(VELMORA_LEAN_START OFF)
endif()

function(velmora_make_lean target)
    if(VELMORA_LEAN_START)
        set_target_properties(${target} PROPERTIES
            POSITION_INDEPENDENT_CODE OFF
            INTERPROCEDURAL_OPTIMIZATION ${VELMORA_IPO_SUPPORTED})
        target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
        target_link_options(${target} PRIVATE
            -static-libstdc++ -static-libgcc
            -Wl,--gc-sections -Wl,--as-needed -Wl,-O1)
    endif()
endfunction()
