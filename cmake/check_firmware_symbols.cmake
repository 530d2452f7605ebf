# Firmware code allocates only from the firmware heap: a reference to the
# host's operator new/delete would bypass it (and does not exist on the chip).
execute_process(COMMAND ${NM} -u ${OBJ} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJ}")
endif()
foreach(sym _Znwm _Znam _ZdlPv _ZdlPvm _ZdaPv _ZdaPvm __cxa_allocate_exception __cxa_throw)
  string(REGEX MATCH "[ \t]U ${sym}\n" hit "${undefined}")
  if(hit)
    message(FATAL_ERROR "${OBJ}: firmware code must not use ${sym} (heap or exceptions of the host)")
  endif()
endforeach()
