# The JUCE modules, compiled once into one static library that every target shares.
#
# JUCE's module targets are INTERFACE libraries that carry their sources, so they are linked
# PRIVATE into marvolt_juce only; their include directories and compile definitions are handed
# on to users of marvolt_juce explicitly, so no other target compiles a module again.

pkg_check_modules(MARVOLT_SYSLIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libmpg123 libpng libjpeg zlib alsa jack freetype2 fontconfig)

set(MARVOLT_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp)

set(MARVOLT_JUCE_DEFINITIONS
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

add_library(marvolt_juce STATIC)
target_link_libraries(marvolt_juce
    PRIVATE ${MARVOLT_JUCE_MODULES}
    PUBLIC PkgConfig::MARVOLT_SYSLIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_definitions(marvolt_juce PUBLIC ${MARVOLT_JUCE_DEFINITIONS}
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)

# The framework's FLAC reader scales samples by left-shifting negative values, which is
# well defined on every compiler we use; keep the sanitizer from stopping on it.
if(MARVOLT_SANITIZE)
    target_compile_options(marvolt_juce PRIVATE -fno-sanitize=shift-base)
endif()

foreach(module IN LISTS MARVOLT_JUCE_MODULES)
    target_include_directories(marvolt_juce SYSTEM PUBLIC
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(marvolt_juce PUBLIC
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

# The application's JACK client carries the program's name (the framework's default is
# "JUCEJack"). Set on the one file that reads it, so the rest of the library is untouched.
get_target_property(MARVOLT_JUCE_AUDIO_DEVICES_DIR juce::juce_audio_devices INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties(
    "${MARVOLT_JUCE_AUDIO_DEVICES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
    TARGET_DIRECTORY marvolt_juce
    PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Marvolt\"")
