# SPDX-License-Identifier: ISC
# What `cmake --install` puts in place, and the Debian package CPack makes of it (scripts/package):
# both programs in bin/ (the catalog runs the scanner beside it, and hosts and people run the
# scanner by name), their manual pages, bash completion, the host module's source with a CMake
# package for hosts, and the documents Debian asks for.
include(CMakePackageConfigHelpers)

set(VELMORA_DOC_DIR share/doc/velmora)
set(VELMORA_MODULE_INSTALL_DIR share/velmora/modules)
set(VELMORA_SCANNER_INSTALL_PATH bin/velmora)
set(VELMORA_CMAKE_INSTALL_DIR lib/cmake/Velmora)

# The package's revision names the release it is built on, as Debian's own rebuilds do
# (1.0.0-1~deb12): it needs that release's C library and libraries, so it installs there and on
# later releases only, and a later release's build sorts above it.
file(STRINGS /etc/os-release VELMORA_OS_RELEASE REGEX "^(ID|VERSION_ID)=")
foreach(field IN ITEMS ID VERSION_ID)
    set(VELMORA_OS_${field})
    foreach(line IN LISTS VELMORA_OS_RELEASE)
        if(line MATCHES "^${field}=\"?([a-z0-9._-]+)\"?$")
            set(VELMORA_OS_${field} "${CMAKE_MATCH_1}")
        endif()
    endforeach()
endforeach()
if(VELMORA_OS_ID STREQUAL "debian" AND VELMORA_OS_VERSION_ID)
    set(VELMORA_DEBIAN_REVISION "1~deb${VELMORA_OS_VERSION_ID}")
elseif(VELMORA_OS_ID AND VELMORA_OS_VERSION_ID)
    set(VELMORA_DEBIAN_REVISION "1~${VELMORA_OS_ID}${VELMORA_OS_VERSION_ID}")
else()
    message(WARNING "/etc/os-release names no release: the package's version will not say which one it is for")
    set(VELMORA_DEBIAN_REVISION 1)
endif()

# Manual pages: scdoc turns their source into roff, compressed as Debian asks. Without scdoc the
# build goes on and the pages are left out (the package script installs it).
find_program(VELMORA_SCDOC scdoc)
find_program(VELMORA_GZIP gzip)

if(VELMORA_SCDOC AND VELMORA_GZIP)
    set(pages)
    # scdoc turns hyphenation off and adjusts left before .TH, which sets both back to the man
    # macros' defaults: the registers the macros read there say it instead (HY, AD), and no line
    # breaks after a hyphen, so no option or code is cut in two. Each step's status is checked (a
    # pipe would give only gzip's), and the page is renamed into place whole.
    set(makePage [["$0" < "$1" > "$3.roff" && sed -i 's/^[.]TH /.nr HY 0\n.ds AD l\n.cflags 0 -\n&/' "$3.roff" && "$2" -9n < "$3.roff" > "$3.part" && rm "$3.roff" && mv "$3.part" "$3"]])

    foreach(page IN ITEMS velmora velmora-catalog)
        set(source "${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1.scd")
        set(output "${CMAKE_BINARY_DIR}/man/${page}.1.gz")
        add_custom_command(OUTPUT "${output}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
            COMMAND sh -c "${makePage}" "${VELMORA_SCDOC}" "${source}" "${VELMORA_GZIP}" "${output}"
            DEPENDS "${source}"
            VERBATIM)
        list(APPEND pages "${output}")
    endforeach()

    add_custom_target(velmora_manual_pages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION share/man/man1 OPTIONAL)

    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/changelog.Debian.gz"
        COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" "${VELMORA_GZIP}"
            "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian" "${CMAKE_BINARY_DIR}/changelog.Debian.gz"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian"
        VERBATIM)
    add_custom_target(velmora_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/changelog.Debian.gz")
    install(FILES "${CMAKE_BINARY_DIR}/changelog.Debian.gz" DESTINATION "${VELMORA_DOC_DIR}" OPTIONAL)
else()
    message(STATUS "scdoc or gzip not found: the manual pages are not built")
endif()

install(FILES completion/velmora-catalog DESTINATION share/bash-completion/completions)
install(DIRECTORY modules/velmora_host DESTINATION "${VELMORA_MODULE_INSTALL_DIR}")
install(FILES packaging/copyright README.md DESTINATION "${VELMORA_DOC_DIR}")
install(FILES packaging/velmora.lintian-overrides DESTINATION share/lintian/overrides RENAME velmora)

configure_package_config_file(cmake/VelmoraConfig.cmake.in "${CMAKE_BINARY_DIR}/VelmoraConfig.cmake"
    INSTALL_DESTINATION "${VELMORA_CMAKE_INSTALL_DIR}"
    PATH_VARS VELMORA_MODULE_INSTALL_DIR VELMORA_SCANNER_INSTALL_PATH)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/VelmoraConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/VelmoraConfig.cmake" "${CMAKE_BINARY_DIR}/VelmoraConfigVersion.cmake"
    DESTINATION "${VELMORA_CMAKE_INSTALL_DIR}")

# The Debian package, from the same install rules at /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELMORA_DEBIAN_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VST3 plug-in scanner that keeps audio hosts safe from plug-ins")
# CPack puts the summary first and indents each line below it; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Audio hosts start velmora as a separate process for each VST3 plug-in, so
that a plug-in that crashes or misbehaves never takes the host down. It
writes one XML document describing every plug-in type found, or one error
line, and an exit status that tells the outcomes apart.

velmora-catalog scans whole plug-in folders in parallel, with a time limit
for each plug-in, says why each one that failed did so (a missing library,
a symbol version this system lacks, a bundle built for another machine),
and keeps an incremental catalog that JUCE hosts read as their list of
known plug-ins.

The package also holds the velmora_host JUCE module, with a CMake package,
for hosts that scan plug-ins out of process.")
include(CPack)
