# Writes the build's identity (commit, branch, date, dirty flag, version text,
# target, origins) as a small C++ source. Run at every build with
#   -DROOT=<source tree> -DOUT=<file> -DTARGET=<number> -DORIGIN=<text>
# The file is rewritten only when its content changes, so an unchanged tree
# does not relink.
function(git_text out)
  execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${ROOT}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

git_text(hash rev-parse --short=8 HEAD)
if(NOT hash MATCHES "^[0-9a-f]+$")
  set(hash "00000000")
endif()
string(SUBSTRING "${hash}00000000" 0 8 hash)

git_text(branch rev-parse --abbrev-ref HEAD)
if(branch STREQUAL "")
  set(branch "unknown")
endif()

git_text(dirty_files status --porcelain --untracked-files=no)
if(dirty_files STREQUAL "")
  set(dirty false)
else()
  set(dirty true)
endif()

# The nearest release tag (with the distance to it), or "unknown" without any.
git_text(version describe --tags)
if(version STREQUAL "")
  set(version "unknown")
endif()

git_text(git_origin remote get-url origin)
if(git_origin STREQUAL "")
  set(git_origin "unknown")
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)

foreach(name branch version git_origin ORIGIN)
  string(REPLACE "\\" "\\\\" ${name} "${${name}}")
  string(REPLACE "\"" "\\\"" ${name} "${${name}}")
endforeach()

set(content "// Generated at build time from the source tree; do not edit.
#include \"version_build.h\"

const char VERSION_BUILD_GIT_HASH[] = \"${hash}\";
const char VERSION_BUILD_GIT_BRANCH[] = \"${branch}\";
const char VERSION_BUILD_DATE[] = \"${date}\";
const char VERSION_BUILD_VERSION[] = \"${version}\";
const uint8_t VERSION_BUILD_TARGET = ${TARGET};
const bool VERSION_BUILD_IS_DIRTY = ${dirty};
const char VERSION_BUILD_FIRMWARE_ORIGIN[] = \"${ORIGIN}\";
const char VERSION_BUILD_GIT_ORIGIN[] = \"${git_origin}\";
")

if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
