# Builds the newer release that the update test serves: the `nivora` target of a second build
# of this tree whose project version is VERSION, as a test build of the updater.
#
#   cmake -DSOURCE=<tree> -DBINARY=<dir> -DVERSION=0.2.0 -DGENERATOR=Ninja -DBUILD_TYPE=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -P build_update_v2.cmake
#
# The front end is the one the main build made in dist/: npm and Vite must not run a second time
# in the shared source tree (npm ci replaces node_modules under other running tests).
foreach(name SOURCE BINARY VERSION GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "build_update_v2.cmake needs -D${name}=...")
  endif()
endforeach()
if(NOT EXISTS ${SOURCE}/dist/index.html)
  message(FATAL_ERROR "no front end in ${SOURCE}/dist: build the main tree first")
endif()
find_program(NO_OP true REQUIRED)

string(TIMESTAMP started "%s")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DCMAKE_PROJECT_nivora_INCLUDE=${SOURCE}/tests/e2e/update_version.cmake
          -DNIVORA_E2E_VERSION=${VERSION}
          -DNIVORA_BUILD_TESTS=OFF -DNIVORA_BUILD_BENCH=OFF
          -DNIVORA_UPDATE_TEST_BUILD=ON -DNIVORA_SELF_UPDATE=ON
          -DNPM_EXECUTABLE=${NO_OP} -DNPX_EXECUTABLE=${NO_OP}
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the ${VERSION} build in ${BINARY} failed")
endif()
# Parallelism: CMAKE_BUILD_PARALLEL_LEVEL when set, else the generator's default.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target nivora
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the ${VERSION} nivora in ${BINARY} failed")
endif()
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "nivora ${VERSION} in ${BINARY}/nivora, built in ${seconds} s")
