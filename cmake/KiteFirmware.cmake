# Firmware libraries and the test programs beside them.
#
# Firmware code calls the C library's allocation and console functions (malloc,
# printf, puts, abort, assert ...) exactly as it does on the chip, where the kite
# core replaces them. On the host the same process also runs the simulator,
# GoogleTest and the sanitizers, which need the host's own C library. So each
# firmware library is linked into one relocatable object whose references to
# those functions (and the kite core's definitions of them) are renamed to
# kite_fw_*: firmware code reaches the firmware heap and print engine, everything
# else keeps glibc.
#
# The top-level CMakeLists declares the firmware libraries; every directory then
# adds its own sources to one of them with kite_firmware_sources and declares its
# own test program with kite_tests. For the Cortex-M4F compile check
# (KITE_FIRMWARE_ONLY) only the firmware objects are built: no renaming, no tests.

set(KITE_FW_REDEFINE_SYMS ${CMAKE_CURRENT_LIST_DIR}/firmware_redefine.syms)
set(KITE_FW_COMPILE_OPTIONS
  -fno-builtin-malloc -fno-builtin-calloc -fno-builtin-realloc -fno-builtin-free
  -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar -fno-builtin-snprintf
  -fno-builtin-vsnprintf -fno-builtin-strdup -U_FORTIFY_SOURCE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

# kite_firmware_library(<name> [SOURCES ...] [INCLUDES ...] [DEPENDS ...])
#   Declares the firmware library <name>. The kite libraries start empty and the
#   directories add to them (kite_firmware_sources); a library built in one
#   place (third-party code) may give its SOURCES and INCLUDES here.
#   <name>      : the linkable static library holding the renamed object
#   INCLUDES    : public include directories
#   DEPENDS     : other firmware libraries or interface targets whose headers it uses
function(kite_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  set(obj ${name}_objects)
  add_library(${obj} OBJECT ${ARG_SOURCES})
  target_compile_options(${obj} PRIVATE ${KITE_FW_COMPILE_OPTIONS})
  target_include_directories(${obj} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${obj} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY KITE_FIRMWARE_OBJECT_TARGETS ${obj})
  if(KITE_FIRMWARE_ONLY)
    # Nothing is linked: the library stands for its objects' headers and definitions.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${obj})
    return()
  endif()
  if(KITE_CHIP_IMAGES)
    # The chip's C library is the firmware's own: nothing to rename.
    add_library(${name} STATIC $<TARGET_OBJECTS:${obj}>)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${obj},INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.fw)
  set(relocatable ${out_dir}/${name}.o)
  set(archive ${out_dir}/lib${name}.a)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_LINKER} -r -o ${relocatable} $<TARGET_OBJECTS:${obj}>
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${KITE_FW_REDEFINE_SYMS} ${relocatable}
    COMMAND ${CMAKE_COMMAND} -DOBJ=${relocatable} -DNM=${CMAKE_NM}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_firmware_symbols.cmake
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${CMAKE_AR} qc ${archive} ${relocatable}
    DEPENDS ${obj} $<TARGET_OBJECTS:${obj}> ${KITE_FW_REDEFINE_SYMS}
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_archive DEPENDS ${archive})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${archive})
  add_dependencies(${name} ${name}_archive)
  # Whatever include directories the directories give the object, users of the library see.
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${obj},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
endfunction()

# kite_firmware_sources(<library> [SOURCES ...] [INCLUDES ...] [NO_INCLUDE])
#   Adds the calling directory's sources to a firmware library. The directory
#   itself is a public include directory unless NO_INCLUDE; INCLUDES adds more.
function(kite_firmware_sources library)
  cmake_parse_arguments(ARG "NO_INCLUDE" "" "SOURCES;INCLUDES" ${ARGN})
  set(obj ${library}_objects)
  if(ARG_SOURCES)
    target_sources(${obj} PRIVATE ${ARG_SOURCES})
  endif()
  set(includes ${ARG_INCLUDES})
  if(NOT ARG_NO_INCLUDE)
    list(APPEND includes ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(dir IN LISTS includes)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${obj} PUBLIC ${dir})
  endforeach()
endfunction()

# kite_tests(<program> SOURCES ... [LIBS ...])
#   One test program of the calling directory: its *_test.cpp files and any
#   *_test_support.cpp they share, linked against the firmware, the simulator
#   and the test support. Each test case runs in a process of its own (one
#   simulated chip per process).
function(kite_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(KITE_FIRMWARE_ONLY OR KITE_CHIP_IMAGES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kite_test_support ${ARG_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# kite_third_party_dir(<var> <directory> <file>)
#   <var> (a cache path) names the unpacked upstream sources <directory> under
#   TOVI_THIRD_PARTY (default ~/.cache/tovi-third-party, filled by
#   scripts/fetch-sources.sh); the configure stops when <file> is missing there.
function(kite_third_party_dir var directory file)
  set(base "$ENV{TOVI_THIRD_PARTY}")
  if(NOT base)
    set(base "$ENV{HOME}/.cache/tovi-third-party")
  endif()
  set(${var} "${base}/${directory}" CACHE PATH "${directory} sources")
  if(NOT EXISTS "${${var}}/${file}")
    message(FATAL_ERROR "${directory} sources missing in ${${var}}: run scripts/fetch-sources.sh")
  endif()
endfunction()
