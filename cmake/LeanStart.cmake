# SPDX-License-Identifier: ISC
# A scan costs little more than starting the process, so on Linux the release build is linked
# to start lean: only the C library (and what the plug-ins themselves need) is loaded at run
# time, the executable needs no relocation at start, code nothing calls is left out, and the
# framework is optimised across its modules at link time.
#
# velmora_make_lean (target) applies it to a target; it does nothing where lean start is off.

include(CheckPIESupported)
check_pie_supported()
include(CheckIPOSupported)
check_ipo_supported(RESULT VELMORA_IPO_SUPPORTED LANGUAGES CXX)

option(VELMORA_LEAN_START "Link the executables statically against C++ and system libraries, without PIE" ON)
# The Debian package links the system libraries as shared ones, so that their security updates
# reach it (Debian policy on convenience copies); the rest of the lean start stays.
option(VELMORA_EMBED_SYSTEM_LIBS "With VELMORA_LEAN_START, link the framework's system libraries statically" ON)

if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
   OR VELMORA_SANITIZE OR VELMORA_BUILD_FUZZERS)
    set(VELMORA_LEAN_START OFF)
endif()

if(VELMORA_LEAN_START AND VELMORA_EMBED_SYSTEM_LIBS)
    # The framework's font and image code links these libraries; the scanner never draws, but
    # loading them dynamically costs more than the scan. Use their static archives instead.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VELMORA_SYSTEM_LIBS REQUIRED freetype2 fontconfig libpng libjpeg zlib)

    set(VELMORA_STATIC_SYSTEM_LIBS)

    foreach(name IN LISTS VELMORA_SYSTEM_LIBS_STATIC_LIBRARIES)
        if(name MATCHES "^(c|m|dl|rt|pthread)$")
            continue() # parts of the C library, which stays shared
        endif()

        find_library(VELMORA_STATIC_${name} NAMES lib${name}.a HINTS ${VELMORA_SYSTEM_LIBS_STATIC_LIBRARY_DIRS})

        if(NOT VELMORA_STATIC_${name})
            message(FATAL_ERROR "No static lib${name}.a: install its -dev package or configure with -DVELMORA_LEAN_START=OFF")
        endif()

        list(APPEND VELMORA_STATIC_SYSTEM_LIBS "${VELMORA_STATIC_${name}}")
    endforeach()

    # Keep each archive's last place, which comes after everything that needs it.
    list(REVERSE VELMORA_STATIC_SYSTEM_LIBS)
    list(REMOVE_DUPLICATES VELMORA_STATIC_SYSTEM_LIBS)
    list(REVERSE VELMORA_STATIC_SYSTEM_LIBS)
    list(APPEND VELMORA_STATIC_SYSTEM_LIBS m dl rt pthread)

    # The framework's modules ask pkg-config for the shared libraries; point them at the archives.
    foreach(target IN ITEMS pkgconfig_juce_graphics_LINUX_DEPS pkgconfig_JUCE_IMG_LINUX_DEPS)
        if(TARGET ${target})
            set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${VELMORA_STATIC_SYSTEM_LIBS}")
        endif()
    endforeach()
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
