# SPDX-License-Identifier: ISC
# velmora_framework_library (target module): makes a static library compile the JUCE module (and,
# through its declared dependencies, the framework's own) once, with the settings every Velmora
# program shares, and hands the modules' headers and settings to whatever links it.

# Debian's repack of JUCE drops the bundled zlib, libpng and libjpeg in favour of the system's.
set(VELMORA_JUCE_USES_SYSTEM_IMAGE_LIBS OFF)

if(NOT EXISTS "${VELMORA_JUCE_DIR}/modules/juce_graphics/image_formats/pnglib")
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    set(VELMORA_JUCE_USES_SYSTEM_IMAGE_LIBS ON)
endif()

# What the framework library links for the framework's system libraries. On Linux, in every
# build, stand-ins for the font and image libraries (src/standin/CMakeLists.txt says why): the
# framework's own links to those (its pkg-config targets, juce_core's zlib) are dropped, their
# headers kept.
set(VELMORA_FRAMEWORK_SYSTEM_LIBS)

if(TARGET pkgconfig_juce_graphics_LINUX_DEPS)
    add_subdirectory(src/standin)
    set(VELMORA_FRAMEWORK_SYSTEM_LIBS velmora_standin)

    foreach(target IN ITEMS pkgconfig_juce_graphics_LINUX_DEPS pkgconfig_JUCE_IMG_LINUX_DEPS)
        if(TARGET ${target})
            set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "")
        endif()
    endforeach()

    if(VELMORA_JUCE_USES_SYSTEM_IMAGE_LIBS)
        get_target_property(coreLibraries juce_core INTERFACE_LINK_LIBRARIES)
        list(REMOVE_ITEM coreLibraries z)
        set_property(TARGET juce_core PROPERTY INTERFACE_LINK_LIBRARIES "${coreLibraries}")
    endif()
elseif(VELMORA_JUCE_USES_SYSTEM_IMAGE_LIBS)
    set(VELMORA_FRAMEWORK_SYSTEM_LIBS PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()

function(velmora_framework_library target module)
    target_compile_definitions(${target}
        PUBLIC
            JUCE_PLUGINHOST_VST3=1      # the one plug-in format the scanner reads
            JUCE_PLUGINHOST_AU=0
            JUCE_PLUGINHOST_LADSPA=0
            JUCE_PLUGINHOST_LV2=0
            JUCE_PLUGINHOST_VST=0
            JUCE_WEB_BROWSER=0          # no window, no network: nothing to browse or download
            JUCE_USE_CURL=0
            JUCE_STANDALONE_APPLICATION=1
            JUCE_LOG_ASSERTIONS=0)      # standard error stays empty

    target_link_libraries(${target}
        PRIVATE
            ${module}
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)

    # Users of the library see the modules' headers and settings, without compiling them again.
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)

    target_link_libraries(${target} PUBLIC ${VELMORA_FRAMEWORK_SYSTEM_LIBS})
endfunction()
