# The npm packages (the front end's tools and whisper.cpp's sources) are installed here, while
# configuring, and never by a build step: an install replaces node_modules, whose whisper.cpp
# sources the build compiles, so one run from inside a build made the next build recompile
# ggml and relink every test. A changed package.json or package-lock.json configures again.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(NIVORA_NODE_MODULES_STAMP ${CMAKE_SOURCE_DIR}/node_modules/.package-lock.json)
set(_npm_inputs ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_npm_inputs})

set(_npm_stale FALSE)
if(NOT EXISTS ${NIVORA_NODE_MODULES_STAMP})
  set(_npm_stale TRUE)
else()
  foreach(input IN LISTS _npm_inputs)
    if(${input} IS_NEWER_THAN ${NIVORA_NODE_MODULES_STAMP})
      set(_npm_stale TRUE)
    endif()
  endforeach()
endif()
if(_npm_stale)
  message(STATUS "Installing the npm packages")
  execute_process(COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE _npm_result)
  if(NOT _npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${_npm_result})")
  endif()
  # npm keeps the old stamp's time when the tree was already current.
  file(TOUCH ${NIVORA_NODE_MODULES_STAMP})
endif()
