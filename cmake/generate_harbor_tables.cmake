# Generates the service, start-hook and command tables from the declarative
# application list. Run in script mode: -DLIST=<list> -DROOT=<source root> -DOUT=<file>
#
# A row whose provider directory is missing stops the build, so a typo cannot
# drop a service silently; a row not built yet says so with a leading "planned".
# A planned row whose directory exists stops the build too: drop the mark.
cmake_minimum_required(VERSION 3.25)
file(READ ${LIST} content)
string(REPLACE ";" "\\;" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
set(decls "")
set(services "")
set(hooks "")
set(commands "")
set(n_services 0)
set(n_hooks 0)
set(n_commands 0)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  set(where "${LIST}:${line_number}")
  string(REGEX REPLACE "[ \t]+" ";" f "${line}")
  set(is_planned FALSE)
  list(GET f 0 kind)
  if(kind STREQUAL "planned")
    set(is_planned TRUE)
    list(REMOVE_AT f 0)
    list(GET f 0 kind)
  endif()
  list(LENGTH f n)
  if(kind STREQUAL "service")
    set(expected 6)
  elseif(kind STREQUAL "hook")
    set(expected 3)
  elseif(kind STREQUAL "command")
    set(expected 6)
  else()
    message(FATAL_ERROR "${where}: unknown row kind '${kind}'")
  endif()
  if(NOT n EQUAL expected)
    message(FATAL_ERROR "${where}: a ${kind} row has ${expected} fields, this one ${n}")
  endif()
  math(EXPR last "${n} - 1")
  list(GET f ${last} provider)
  if(is_planned)
    if(IS_DIRECTORY ${ROOT}/${provider})
      message(FATAL_ERROR "${where}: ${provider} exists, so the row is no longer planned: remove the mark")
    endif()
    continue()
  endif()
  if(NOT IS_DIRECTORY ${ROOT}/${provider})
    message(FATAL_ERROR "${where}: provider directory ${provider} is missing (mark the row \"planned\" if it is not built yet)")
  endif()
  if(kind STREQUAL "service")
    list(GET f 1 entry)
    list(GET f 2 name)
    list(GET f 3 appid)
    list(GET f 4 stack)
    string(APPEND decls "int32_t ${entry}(void* context);\n")
    string(APPEND services "    {${entry}, \"${name}\", \"${appid}\", ${stack}},\n")
    math(EXPR n_services "${n_services} + 1")
  elseif(kind STREQUAL "hook")
    list(GET f 1 fn)
    string(APPEND decls "void ${fn}(void);\n")
    string(APPEND hooks "    ${fn},\n")
    math(EXPR n_hooks "${n_hooks} + 1")
  elseif(kind STREQUAL "command")
    list(GET f 1 cb)
    list(GET f 2 word)
    list(GET f 3 stack)
    list(GET f 4 flags)
    string(APPEND decls "void ${cb}(PipeSide* pipe, KiteString* args, void* context);\n")
    string(APPEND commands "    {${cb}, \"${word}\", ${stack}, (CliCommandFlag)${flags}},\n")
    math(EXPR n_commands "${n_commands} + 1")
  endif()
endforeach()
# C++ has no empty arrays: an empty table keeps one unused row and a count of 0.
if(n_services EQUAL 0)
  set(services "    {NULL, NULL, NULL, 0},\n")
endif()
if(n_hooks EQUAL 0)
  set(hooks "    NULL,\n")
endif()
if(n_commands EQUAL 0)
  set(commands "    {NULL, NULL, 0, CliCommandFlagDefault},\n")
endif()
set(text "/* Generated from harbor_applications.list; do not edit. */
#include \"harbor.h\"

extern \"C\" {
${decls}
const HarborInternalApplication HARBOR_SERVICES[] = {
${services}};
const size_t HARBOR_SERVICES_COUNT = ${n_services};

const HarborInternalOnStartHook HARBOR_ON_SYSTEM_START[] = {
${hooks}};
const size_t HARBOR_ON_SYSTEM_START_COUNT = ${n_hooks};

const HarborInternalCommandApplication HARBOR_CLI_COMMANDS[] = {
${commands}};
const size_t HARBOR_CLI_COMMANDS_COUNT = ${n_commands};
}
")
file(WRITE ${OUT}.tmp "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
