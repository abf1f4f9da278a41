# cmake --install BUILD --prefix P puts kav in P/bin, the module in
# P/lib/kav (the library directory of GNUInstallDirs), the binary interface
# in P/include/kav and a pkg-config file for it in P/lib/pkgconfig. Every
# path is relative to the prefix, so a moved prefix still works: kav looks
# for its module relative to its own directory, and the pkg-config file
# finds the prefix from its own place (${pcfiledir}).
include(GNUInstallDirs)

set(KAV_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kav)
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix for a relocatable installation")
  endif()
endforeach()
file(RELATIVE_PATH KAV_MODULE_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${KAV_MODULE_INSTALL_DIR})
file(RELATIVE_PATH KAV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KAV_PC_TO_PREFIX "${KAV_PC_TO_PREFIX}")
target_compile_definitions(kav PRIVATE KAV_MODULE_FROM_BIN="${KAV_MODULE_FROM_BIN}")

install(TARGETS kav RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS oxlkav LIBRARY DESTINATION ${KAV_MODULE_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/kav/host_abi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kav)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kav.pc.in ${CMAKE_BINARY_DIR}/kav.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
