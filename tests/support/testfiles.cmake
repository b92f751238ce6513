# The header-only test files and texts (testfiles.h), for the tests and the
# benchmarks alike; it links none of the program's libraries.
include_guard(GLOBAL)
add_library(wrenlet_testfiles INTERFACE)
target_include_directories(wrenlet_testfiles INTERFACE ${CMAKE_CURRENT_LIST_DIR})
