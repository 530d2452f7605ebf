# Checks the table generator on small lists: what it builds from a good list,
# and that a row it cannot build stops it with the line of the row.
# Run in script mode: -DGENERATOR=<generate_harbor_tables.cmake> -DWORK=<scratch dir>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/apps/present)
set(failures 0)

# generate(<case> <list text> <expected result: ok|error> <text the output or the error must contain>)
function(generate name list expect needle)
  file(WRITE ${WORK}/${name}.list "${list}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIST=${WORK}/${name}.list -DROOT=${WORK} -DOUT=${WORK}/${name}.cpp
                          -P ${GENERATOR}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(text "${err}")
  if(rc EQUAL 0)
    set(got ok)
    file(READ ${WORK}/${name}.cpp text)
  else()
    set(got error)
    # CMake wraps its messages: compare with single spaces.
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
  endif()
  string(FIND "${text}" "${needle}" at)
  if(NOT got STREQUAL expect OR at EQUAL -1)
    message(SEND_ERROR "${name}: expected ${expect} with '${needle}', got ${got}:\n${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

generate(Builds "service a_srv A a 1024 apps/present\n\n# comment\ncommand c_cmd c 2048 0 apps/present\n" ok
         "{a_srv, \"A\", \"a\", 1024},\n};\nconst size_t HARBOR_SERVICES_COUNT = 1;")
generate(PlannedRowLeftOut "planned hook h_fn apps/later\nhook g_fn apps/present\n" ok
         "    g_fn,\n};\nconst size_t HARBOR_ON_SYSTEM_START_COUNT = 1;")
generate(EmptyTables "# nothing\n" ok "const size_t HARBOR_CLI_COMMANDS_COUNT = 0;")
generate(MissingProvider "hook h_fn apps/present\nservice a_srv A a 1024 apps/presnt\n" error
         "MissingProvider.list:2: provider directory apps/presnt is missing")
generate(PlannedButPresent "planned hook h_fn apps/present\n" error
         "PlannedButPresent.list:1: apps/present exists")
generate(WrongFieldCount "command c_cmd c 2048 apps/present\n" error "a command row has 6 fields, this one 5")
generate(UnknownKind "servce a_srv A a 1024 apps/present\n" error "unknown row kind 'servce'")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} generator case(s) failed")
endif()
