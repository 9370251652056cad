# Arclume's Windows resources: the image strips and icon drawn by
# gen_images.py (beside this file), the common-controls manifest and the
# version block, gathered in one resource script.
#
# Include this file from the directory that defines the target taking the
# resources, then list ${ARCLUME_RC_SOURCE} among that target's sources:
#
#   include(res/res.cmake)
#   add_executable(arclume WIN32 main.cpp ${ARCLUME_RC_SOURCE})
#
# Everything generated lands in ${CMAKE_CURRENT_BINARY_DIR}/res. The custom
# command that draws the pictures belongs to the including directory, so
# only targets of that directory can list the script.

set(ARCLUME_RES_DIR ${CMAKE_CURRENT_BINARY_DIR}/res)
if(ARCLUME_RC_SOURCE STREQUAL "${ARCLUME_RES_DIR}/arclume.rc")
  return()  # this directory has it already
endif()

find_program(ARCLUME_PYTHON3 NAMES python3 REQUIRED)
set(_arclume_gen_images ${CMAKE_CURRENT_LIST_DIR}/gen_images.py)

set(_arclume_res_images
  ${ARCLUME_RES_DIR}/imagelist1.bmp
  ${ARCLUME_RES_DIR}/imagelist2.bmp
  ${ARCLUME_RES_DIR}/imagelist3.bmp
  ${ARCLUME_RES_DIR}/speedglyphs.bmp
  ${ARCLUME_RES_DIR}/arclume.ico)
add_custom_command(
  OUTPUT ${_arclume_res_images}
  COMMAND ${ARCLUME_PYTHON3} ${_arclume_gen_images} ${ARCLUME_RES_DIR}
  DEPENDS ${_arclume_gen_images}
  COMMENT "Drawing Arclume's image strips and icon"
  VERBATIM)

# The version as the resource script wants it: four numbers, commas between.
set(_arclume_v ${PROJECT_VERSION_MAJOR})
foreach(part MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND _arclume_v 0)
  else()
    list(APPEND _arclume_v ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(REPLACE ";" "," ARCLUME_VERSION_COMMAS "${_arclume_v}")
string(REPLACE ";" "." ARCLUME_VERSION_QUAD "${_arclume_v}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/arclume.manifest.in
               ${ARCLUME_RES_DIR}/arclume.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/arclume.rc.in
               ${ARCLUME_RES_DIR}/arclume.rc @ONLY)

# windres looks for the files the script names along its include path; the
# generated folder also holds the pictures, and resource.h stays in the
# sources.
set(ARCLUME_RC_SOURCE ${ARCLUME_RES_DIR}/arclume.rc)
set_source_files_properties(${ARCLUME_RC_SOURCE} PROPERTIES
  OBJECT_DEPENDS "${_arclume_res_images};${ARCLUME_RES_DIR}/arclume.manifest;${CMAKE_CURRENT_LIST_DIR}/resource.h"
  INCLUDE_DIRECTORIES "${ARCLUME_RES_DIR};${CMAKE_CURRENT_LIST_DIR}")
