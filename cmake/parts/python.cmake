# The Python package kav: the extension kav._kav (pybind11, Debian
# pybind11-dev) links the host and loads the module as kav run does; the
# package is laid out in BUILD/python/kav, so that
#   PYTHONPATH=BUILD/python /usr/bin/python3 -c 'import kav'
# works, and installed under PREFIX/lib/python3/dist-packages/kav. Debian's
# interpreter is named explicitly: it is the one with numpy and pandas.
set(Python_EXECUTABLE /usr/bin/python3)
find_package(Python 3 REQUIRED COMPONENTS Interpreter Development.Module)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG REQUIRED)

set(KAV_PYTHON_DIR ${CMAKE_BINARY_DIR}/python/kav)
set(KAV_PYTHON_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages/kav)
file(RELATIVE_PATH KAV_MODULE_FROM_PACKAGE /${KAV_PYTHON_INSTALL_DIR} /${KAV_MODULE_INSTALL_DIR})
# kav batch starts the package beside kav; the package's batch runs the kav
# of its own build or installation.
file(RELATIVE_PATH KAV_PYTHON_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR}/python3/dist-packages)
file(RELATIVE_PATH KAV_BIN_FROM_PACKAGE /${KAV_PYTHON_INSTALL_DIR} /${CMAKE_INSTALL_BINDIR})
target_compile_definitions(kav PRIVATE KAV_PYTHON_FROM_BIN="${KAV_PYTHON_FROM_BIN}")

pybind11_add_module(kav_python MODULE ${CMAKE_SOURCE_DIR}/python/kav_extension.cpp)
set_target_properties(kav_python PROPERTIES OUTPUT_NAME _kav LIBRARY_OUTPUT_DIRECTORY ${KAV_PYTHON_DIR})
target_compile_options(kav_python PRIVATE ${KAV_WARNINGS})
target_compile_definitions(kav_python PRIVATE KAV_MODULE_FROM_PACKAGE="${KAV_MODULE_FROM_PACKAGE}"
                                              KAV_BIN_FROM_PACKAGE="${KAV_BIN_FROM_PACKAGE}")
target_link_libraries(kav_python PRIVATE kavhost)
add_dependencies(kav_python oxlkav)

file(GLOB KAV_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/kav/*.py)
set(KAV_PYTHON_COPIES)
foreach(src ${KAV_PYTHON_SOURCES})
  get_filename_component(name ${src} NAME)
  add_custom_command(OUTPUT ${KAV_PYTHON_DIR}/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${KAV_PYTHON_DIR}/${name}
                     DEPENDS ${src} VERBATIM)
  list(APPEND KAV_PYTHON_COPIES ${KAV_PYTHON_DIR}/${name})
endforeach()
add_custom_target(kav_python_sources ALL DEPENDS ${KAV_PYTHON_COPIES})
add_dependencies(kav_python kav_python_sources)

install(TARGETS kav_python LIBRARY DESTINATION ${KAV_PYTHON_INSTALL_DIR})
install(FILES ${KAV_PYTHON_SOURCES} DESTINATION ${KAV_PYTHON_INSTALL_DIR})

# The package's tests (pytest, Debian python3-pytest), with the package of
# this build first on the path.
set(KAV_PYTEST_ENV
  "PYTHONPATH=${CMAKE_BINARY_DIR}/python"
  "KAV_EXE=$<TARGET_FILE:kav>"
  "KAV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KAV_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "KAV_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
  "PYTHONDONTWRITEBYTECODE=1")
if(KAV_SANITIZE)
  # The extension is built with the sanitizers, the interpreter is not: their
  # runtimes are loaded first. The interpreter's own allocations that live to
  # its exit are not leaks of ours, so the leak check is off for these tests.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE KAV_LIBASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE KAV_LIBUBSAN OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND KAV_PYTEST_ENV "LD_PRELOAD=${KAV_LIBASAN}:${KAV_LIBUBSAN}"
       "ASAN_OPTIONS=detect_leaks=0")
  set(KAV_PYTHON_ENV "LD_PRELOAD=${KAV_LIBASAN}:${KAV_LIBUBSAN} ASAN_OPTIONS=detect_leaks=0")
else()
  set(KAV_PYTHON_ENV "")
endif()
# The C++ tests that start Debian's Python with the package (the README's
# blocks, the installation) put this before it.
target_compile_definitions(kav_tests PRIVATE KAV_PYTHON_ENV="${KAV_PYTHON_ENV}")
add_dependencies(kav_tests kav_python)
add_test(NAME py_kav_package
         COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider -rs
                 ${CMAKE_SOURCE_DIR}/tests/python/test_kav_package.py)
set_tests_properties(py_kav_package PROPERTIES TIMEOUT 1800 ENVIRONMENT "${KAV_PYTEST_ENV}")
# kav batch: each file starts its own Dask scheduler and workers (or local
# cluster) on 127.0.0.1 and stops them; one CTest test a file, so that they
# run side by side.
file(GLOB KAV_BATCH_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/python/test_batch*.py)
foreach(test ${KAV_BATCH_TESTS})
  get_filename_component(name ${test} NAME_WE)
  add_test(NAME py_${name} COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider -rs ${test})
  set_tests_properties(py_${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${KAV_PYTEST_ENV}")
endforeach()
