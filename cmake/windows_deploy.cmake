# Run at install time on a Windows build: copies into the install folder
# every DLL that the program and its Qt plugins import, found by walking the
# imports with objdump. Windows' own DLLs are not found in the search folders
# and are left out. file(GET_RUNTIME_DEPENDENCIES) lower-cases the names it
# reads, which misses Qt6Core.dll and its kind on a case-sensitive disk.
#
# Expects: DEPLOY_DIR (install folder), DEPLOY_ROOTS (files there whose
# imports to follow), SEARCH_DIRS, OBJDUMP, STRIP.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST); install scripts start with old policies

foreach(dir IN LISTS SEARCH_DIRS)
  file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED found_${key})
      set(found_${key} "${dll}")
    endif()
  endforeach()
endforeach()

set(pending ${DEPLOY_ROOTS})
set(seen "")
while(pending)
  list(POP_FRONT pending file)
  execute_process(COMMAND ${STRIP} --strip-unneeded "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump could not read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen OR NOT DEFINED found_${key})
      continue()
    endif()
    list(APPEND seen "${key}")
    get_filename_component(deployed_name "${found_${key}}" NAME)
    set(deployed "${DEPLOY_DIR}/${deployed_name}")
    file(COPY_FILE "${found_${key}}" "${deployed}" ONLY_IF_DIFFERENT)
    message(STATUS "Deployed: ${deployed}")
    list(APPEND pending "${deployed}")
  endforeach()
endwhile()
cmake_policy(POP)
