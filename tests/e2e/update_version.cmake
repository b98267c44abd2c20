# Included right after project() (CMAKE_PROJECT_nivora_INCLUDE) by the second build that the
# update test serves as the newer release: the same sources, with NIVORA_E2E_VERSION as the
# project's version.
if(NOT NIVORA_E2E_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "NIVORA_E2E_VERSION must be a version like 0.2.0")
endif()
foreach(prefix PROJECT nivora CMAKE_PROJECT)
  set(${prefix}_VERSION ${NIVORA_E2E_VERSION})
  set(${prefix}_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(${prefix}_VERSION_MINOR ${CMAKE_MATCH_2})
  set(${prefix}_VERSION_PATCH ${CMAKE_MATCH_3})
endforeach()
