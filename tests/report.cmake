# The report program's tests: a cache for the default 200000-line stream that
# several of them measure (made once per build tree, by the built
# kavor-observe), and zlib for the browser test, which decodes its screenshot.
find_package(ZLIB REQUIRED)
set(KAVOR_REPORT_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/report-fixtures)
foreach(report_test report_cli_test report_browser_test)
  if(TARGET ${report_test})
    target_compile_definitions(${report_test} PRIVATE
      KAVOR_REPORT_FIXTURES="${KAVOR_REPORT_FIXTURES}")
  endif()
endforeach()
if(TARGET report_browser_test)
  target_link_libraries(report_browser_test PRIVATE ZLIB::ZLIB)
endif()
# The battery's reference values, made by a SciPy script beside them.
if(TARGET report_battery_test)
  target_compile_definitions(report_battery_test PRIVATE
    KAVOR_TEST_VECTORS="${CMAKE_CURRENT_SOURCE_DIR}/vectors")
endif()
