# Installs Scratch's project parser from the npm registry into PREFIX, once: later runs find the
# installed copy and do not reach the registry, until the lock file changes. Without npm or the
# registry it says "scratch-parser not installed: <why>", which ctest counts as a skip; the
# parser's test then skips too. A registry that answers and an install that fails is a failure.
#
# cmake -DNPM=npm -DSOURCE_DIR=<this folder> -DPREFIX=<install folder> -P install.cmake

foreach(var SOURCE_DIR PREFIX)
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

# What is there is out of date: gone, so that the parser's test never runs an old parser.
file(REMOVE ${stamp})
file(REMOVE_RECURSE ${PREFIX}/node_modules)
if("${NPM}" STREQUAL "")
  message("scratch-parser not installed: npm is missing (scripts/install-deps.sh installs it)")
  return()
endif()
# One try, bounded: a machine that cannot reach the registry learns it in seconds.
execute_process(
  COMMAND ${NPM} ping --fetch-retries=0 --fetch-timeout=30000
  RESULT_VARIABLE ping_result OUTPUT_VARIABLE ping_output ERROR_VARIABLE ping_output
  TIMEOUT 60)
if(NOT ping_result EQUAL 0)
  string(STRIP "${ping_output}" ping_output)
  message("scratch-parser not installed: the npm registry does not answer (npm ping: "
    "${ping_result})\n${ping_output}")
  return()
endif()

file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${PREFIX})
execute_process(
  COMMAND ${NPM} ci --prefix ${PREFIX} --no-audit --no-fund
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not install scratch-parser from the npm registry (npm ci: ${result}). "
    "The template tests need it once; check the network and run the tests again.")
endif()
file(WRITE ${stamp} ${lock_hash})
