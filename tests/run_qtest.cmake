# Runs a Qt Test program on the Windows platform (the real one, with the
# fonts Windows draws with) with its log in a file, shows the log, and fails
# as the program does.
# Expects: PROGRAM, LOG, and EMULATOR ('|'-separated, may be empty).
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE "${LOG}")
execute_process(COMMAND ${emulator} "${PROGRAM}" -platform windows -o "${LOG},txt"
  RESULT_VARIABLE status)
if(EXISTS "${LOG}")
  file(READ "${LOG}" log)
  message("${log}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}")
endif()
