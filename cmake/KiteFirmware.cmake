# Firmware libraries.
#
# Firmware code calls the C library's allocation and console functions (malloc,
# printf, puts, abort, assert ...) exactly as it does on the chip, where the kite
# core replaces them. On the host the same process also runs the simulator,
# GoogleTest and the sanitizers, which need the host's own C library. So each
# firmware library is linked into one relocatable object whose references to
# those functions (and the kite core's definitions of them) are renamed to
# kite_fw_*: firmware code reaches the firmware heap and print engine, everything
# else keeps glibc.

set(KITE_FW_REDEFINE_SYMS ${CMAKE_CURRENT_LIST_DIR}/firmware_redefine.syms)
set(KITE_FW_COMPILE_OPTIONS
  -fno-builtin-malloc -fno-builtin-calloc -fno-builtin-realloc -fno-builtin-free
  -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar -fno-builtin-snprintf
  -fno-builtin-vsnprintf -fno-builtin-strdup -U_FORTIFY_SOURCE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

# kite_firmware_library(<name> SOURCES ... [INCLUDES ...] [DEPENDS ...])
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
  target_include_directories(${name} INTERFACE ${ARG_INCLUDES})
  target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
endfunction()

# kite_directory_tests(<name> <dir> [LIBS ...]): every <dir>/*_test.cpp forms one
# test program linked against the firmware, the simulator and the test support.
# Each test case runs in a process of its own (one simulated chip per process).
function(kite_directory_tests name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kite_test_support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
