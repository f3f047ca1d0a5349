# Installs Scratch's project parser from the npm registry into PREFIX, once: later runs find the
# installed copy and do not reach the registry, until the lock file changes.
#
# cmake -DNPM=npm -DSOURCE_DIR=<this folder> -DPREFIX=<install folder> -P install.cmake

foreach(var NPM SOURCE_DIR PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install.cmake needs -D${var}=...")
  endif()
endforeach()

file(SHA256 ${SOURCE_DIR}/package-lock.json lock_hash)
set(stamp ${PREFIX}/installed-lock.sha256)
if(EXISTS ${stamp} AND EXISTS ${PREFIX}/node_modules/scratch-parser/package.json)
  file(READ ${stamp} installed_hash)
  if(installed_hash STREQUAL lock_hash)
    message(STATUS "scratch-parser is installed in ${PREFIX}")
    return()
  endif()
endif()

file(REMOVE ${stamp})
file(REMOVE_RECURSE ${PREFIX}/node_modules)
file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${PREFIX})
execute_process(
  COMMAND ${NPM} ci --prefix ${PREFIX} --no-audit --no-fund
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not install scratch-parser from the npm registry (npm ci: ${result}). "
    "The template tests need it once; check the network and run the tests again.")
endif()
file(WRITE ${stamp} ${lock_hash})
