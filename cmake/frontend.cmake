# The page's test suites as CTest tests. They expect `npm ci` to have run in frontend/, and the
# browser suite also expects `npm run build` to have written the embedded web files (see
# DRAVIN_FRONTEND_DIST). Both run headless; the browser suite uses Debian's /usr/bin/chromium.

option(DRAVIN_FRONTEND_TESTS "Run the page's Vitest and Playwright suites from CTest" OFF)

if(NOT DRAVIN_FRONTEND_TESTS)
  return()
endif()

set(DRAVIN_FRONTEND_DIR "${CMAKE_CURRENT_LIST_DIR}/../frontend")
cmake_path(NORMAL_PATH DRAVIN_FRONTEND_DIR)
if(NOT DEFINED DRAVIN_FRONTEND_DIST)
  set(DRAVIN_FRONTEND_DIST "${CMAKE_SOURCE_DIR}/frontend-dist")
endif()
set(DRAVIN_CHROMIUM "/usr/bin/chromium" CACHE FILEPATH "Chromium that drives the page's browser tests")

find_program(DRAVIN_NPM_EXECUTABLE npm)
if(NOT DRAVIN_NPM_EXECUTABLE)
  message(FATAL_ERROR "DRAVIN_FRONTEND_TESTS needs npm (Node.js 18 or newer)")
endif()
if(NOT EXISTS "${DRAVIN_FRONTEND_DIR}/node_modules")
  message(WARNING "frontend/node_modules is missing: run `npm ci` in frontend/ before ctest")
endif()

enable_testing()

# No display is needed or wanted: Chromium runs headless, and Vitest's DOM is jsdom.
set(_dravin_frontend_environment
  "DISPLAY=unset:"
  "WAYLAND_DISPLAY=unset:"
  "NO_COLOR=set:1"
  "DRAVIN_FRONTEND_DIST=set:${DRAVIN_FRONTEND_DIST}"
  "DRAVIN_CHROMIUM=set:${DRAVIN_CHROMIUM}")

add_test(NAME frontend_unit
  COMMAND "${DRAVIN_NPM_EXECUTABLE}" run --silent test:unit
  WORKING_DIRECTORY "${DRAVIN_FRONTEND_DIR}")
add_test(NAME frontend_e2e
  COMMAND "${DRAVIN_NPM_EXECUTABLE}" run --silent test:e2e
  WORKING_DIRECTORY "${DRAVIN_FRONTEND_DIR}")

set_tests_properties(frontend_unit PROPERTIES
  LABELS "frontend"
  TIMEOUT 300
  ENVIRONMENT_MODIFICATION "${_dravin_frontend_environment}")
set_tests_properties(frontend_e2e PROPERTIES
  LABELS "frontend"
  TIMEOUT 1500
  # One of the longest tests, and one Chromium keeps about one core busy: started first, it runs
  # beside the rest instead of alone after them.
  COST 900
  REQUIRED_FILES "${DRAVIN_FRONTEND_DIST}/index.html"
  ENVIRONMENT_MODIFICATION "${_dravin_frontend_environment}")
