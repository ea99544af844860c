# Run by CPack once the package's files are staged, before the package is written: Depends from
# dpkg-shlibdeps on the program alone, Recommends from dpkg-shlibdeps on the window module less
# the packages Depends already names, so that a system without recommended packages still gets a
# working command line.

cmake_policy(VERSION 3.25)

set(stage "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The packages (with versions) that a file's libraries come from, as a list.
function(shared_library_packages file out)
  # dpkg-shlibdeps wants to run in a source package: a folder with debian/control.
  set(work "${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  execute_process(COMMAND dpkg-shlibdeps -O "${file}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${file}: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" output "${output}")
  string(STRIP "${output}" output)
  string(REGEX REPLACE ", *" ";" output "${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(package_name dependency out)
  string(REGEX REPLACE "[ (].*" "" name "${dependency}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

shared_library_packages("${stage}/${CPACK_BRENMAR_PROGRAM}" depends)
list(APPEND depends ${CPACK_BRENMAR_RUNTIME_DEPENDS})
list(SORT depends)
set(depends_names)
foreach(dependency IN LISTS depends)
  package_name("${dependency}" name)
  list(APPEND depends_names "${name}")
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

if(EXISTS "${stage}/${CPACK_BRENMAR_MODULE}")
  shared_library_packages("${stage}/${CPACK_BRENMAR_MODULE}" module_libraries)
  set(recommends)
  foreach(dependency IN LISTS module_libraries)
    package_name("${dependency}" name)
    if(NOT name IN_LIST depends_names)
      list(APPEND recommends "${dependency}")
    endif()
  endforeach()
  list(APPEND recommends ${CPACK_BRENMAR_GUI_RECOMMENDS})
  list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()

message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
message(STATUS "Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
