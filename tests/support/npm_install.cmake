# Installs the npm packages that a package.json and its package-lock.json pin, from the npm
# registry into PREFIX, once: later runs find the installed copy and do not reach the registry,
# until the lock file changes. Without npm or the registry it says "<NAME> not installed: <why>",
# which the test that runs it counts as a skip (SKIP_REGULAR_EXPRESSION), and so do the tests
# that need the packages; but where NORVANE_REQUIRE_NODE_TESTS=1 (CI), those tests must run,
# and it fails, saying why. A registry that answers and an install that fails is a failure.
#
# cmake -DNPM=npm -DNAME=<what the tests call it> -DCHECK=<a package the lock pins>
#       -DSOURCE_DIR=<folder of package.json> -DPREFIX=<install folder> -P npm_install.cmake

foreach(var NAME CHECK SOURCE_DIR PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "npm_install.cmake needs -D${var}=...")
  endif()
endforeach()

function(not_installed why)
  if("$ENV{NORVANE_REQUIRE_NODE_TESTS}" STREQUAL "1")
    message(FATAL_ERROR "${NAME} could not be installed: ${why}\nNORVANE_REQUIRE_NODE_TESTS=1 "
      "says that the tests that need it must run.")
  endif()
  message("${NAME} not installed: ${why}")
endfunction()

file(SHA256 ${SOURCE_DIR}/package-lock.json lock_hash)
set(stamp ${PREFIX}/installed-lock.sha256)
if(EXISTS ${stamp} AND EXISTS ${PREFIX}/node_modules/${CHECK}/package.json)
  file(READ ${stamp} installed_hash)
  if(installed_hash STREQUAL lock_hash)
    message(STATUS "${NAME} is installed in ${PREFIX}")
    return()
  endif()
endif()

# What is there is out of date: gone, so that no test ever runs an old copy.
file(REMOVE ${stamp})
file(REMOVE_RECURSE ${PREFIX}/node_modules)
if("${NPM}" STREQUAL "")
  not_installed("npm is missing (scripts/install-deps.sh installs it)")
  return()
endif()
# One try, bounded: a machine that cannot reach the registry learns it in seconds.
execute_process(
  COMMAND ${NPM} ping --fetch-retries=0 --fetch-timeout=30000
  RESULT_VARIABLE ping_result OUTPUT_VARIABLE ping_output ERROR_VARIABLE ping_output
  TIMEOUT 60)
if(NOT ping_result EQUAL 0)
  string(STRIP "${ping_output}" ping_output)
  not_installed("the npm registry does not answer (npm ping: ${ping_result})\n${ping_output}")
  return()
endif()

file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${PREFIX})
execute_process(
  COMMAND ${NPM} ci --prefix ${PREFIX} --no-audit --no-fund
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not install ${NAME} from the npm registry (npm ci: ${result}). "
    "The tests need it once; check the network and run the tests again.")
endif()
file(WRITE ${stamp} ${lock_hash})
