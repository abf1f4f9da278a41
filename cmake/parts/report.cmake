# The commands that read a finished run: the workbook export links
# libxlsxwriter (Debian libxlsxwriter-dev, found through pkg-config); the
# report's renderer is a Python script run with Debian's interpreter.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(kav PRIVATE PkgConfig::XLSXWRITER)
target_include_directories(kav PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(kav PRIVATE
  KAV_REPORT_RENDERER="${CMAKE_SOURCE_DIR}/apps/kav/kav_report.py")
