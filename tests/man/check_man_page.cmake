# Runs one checker over the manual page and fails on any output or a non-zero
# status. Called with -DGROFF=... or -DMANDOC=..., and -DPAGE=...
if(DEFINED GROFF)
  # Both the typesetter and the terminal device: some warnings (lines that
  # cannot be broken, for one) appear only with the narrower terminal.
  set(checks "-Tps" "-Tutf8")
  foreach(device IN LISTS checks)
    execute_process(
      COMMAND ${GROFF} -t -man -ww -z ${device} ${PAGE}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "groff ${device} (status ${status}):\n${out}")
    endif()
  endforeach()
elseif(DEFINED MANDOC)
  execute_process(
    COMMAND ${MANDOC} -T lint -W all ${PAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint (status ${status}):\n${out}")
  endif()
else()
  message(FATAL_ERROR "check_man_page.cmake needs GROFF or MANDOC")
endif()
