# The commands that read a finished run: the workbook export links
# libxlsxwriter (Debian libxlsxwriter-dev, found through pkg-config); the
# report's renderer is a Python script run with Debian's interpreter.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(kav PRIVATE PkgConfig::XLSXWRITER)
target_include_directories(kav PRIVATE ${CMAKE_SOURCE_DIR})
# The renderer sits beside kav in the build directory and under the data
# directory of an installation; kav looks for it relative to its own place,
# so an installed or moved kav never reaches into the source tree.
include(GNUInstallDirs)
if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_DATADIR must be relative to the prefix for a relocatable installation")
endif()
configure_file(${CMAKE_SOURCE_DIR}/apps/kav/kav_report.py ${CMAKE_BINARY_DIR}/kav_report.py COPYONLY)
file(RELATIVE_PATH KAV_RENDERER_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_DATADIR}/kav)
target_compile_definitions(kav PRIVATE KAV_RENDERER_FROM_BIN="${KAV_RENDERER_FROM_BIN}")
install(FILES ${CMAKE_SOURCE_DIR}/apps/kav/kav_report.py DESTINATION ${CMAKE_INSTALL_DATADIR}/kav)

# The tests of the commands that read a finished run, in Debian's Python.
file(GLOB KAV_PY_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/py/test_*.py)
foreach(test ${KAV_PY_TESTS})
  get_filename_component(name ${test} NAME_WE)
  add_test(NAME py_${name} COMMAND /usr/bin/python3 ${test}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/py)
  set_tests_properties(py_${name} PROPERTIES TIMEOUT 900 ENVIRONMENT
    "KAV_EXE=$<TARGET_FILE:kav>;KAV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KAV_BINARY_DIR=${CMAKE_BINARY_DIR};KAV_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared;PYTHONDONTWRITEBYTECODE=1")
endforeach()
