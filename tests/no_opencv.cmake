# Fails if a shipped program links an OpenCV library: OpenCV is the tests'
# reference only. Reads the libraries each program names to the loader, with
# objdump -p: NEEDED in an ELF file, DLL Name in a Windows one.
# Expects: OBJDUMP, PROGRAMS ('|'-separated paths).
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${OBJDUMP}" -p "${program}"
    OUTPUT_VARIABLE dump ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${program}: ${error}")
  endif()
  string(REGEX MATCHALL "(NEEDED|DLL Name:)[ \t]+[^\r\n]+" entries "${dump}")
  # A program that names no library at all was not read as one.
  if(NOT entries)
    message(FATAL_ERROR "${OBJDUMP} lists no library that ${program} links")
  endif()
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^(NEEDED|DLL Name:)[ \t]+" "" name "${entry}")
    string(STRIP "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  list(FILTER names INCLUDE REGEX "[Oo][Pp][Ee][Nn][Cc][Vv]")
  if(names)
    list(JOIN names ", " names)
    message(SEND_ERROR "${program} links OpenCV: ${names}")
  else()
    list(LENGTH entries count)
    message(STATUS "${program}: ${count} libraries, none of OpenCV")
  endif()
endforeach()
