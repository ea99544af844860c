# Run by CPack once the package's files are staged and stripped: the compilers' version notes
# (.comment) go from the program and the window module too, as Debian's own packaging tools do.

cmake_policy(VERSION 3.25)

find_program(OBJCOPY objcopy REQUIRED)
set(stage "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(binary IN ITEMS "${CPACK_BRENMAR_PROGRAM}" "${CPACK_BRENMAR_MODULE}")
  if(EXISTS "${stage}/${binary}")
    execute_process(COMMAND ${OBJCOPY} --remove-section=.comment "${stage}/${binary}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "objcopy failed on ${binary}")
    endif()
  endif()
endforeach()
