# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): a package names its maintainer, and
# only the one who builds the packages can say who that is.
if("${CPACK_PACKAGE_CONTACT}" STREQUAL "")
  message(FATAL_ERROR "The packages need a maintainer, who answers for them: configure with "
    "-DNORVANE_PACKAGE_CONTACT=\"Your Name <you@example.org>\" (or set DEBFULLNAME and DEBEMAIL "
    "before the first configure), or run `make package NORVANE_PACKAGE_CONTACT=\"...\"`.")
endif()
