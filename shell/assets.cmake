# The page's files, packed by ui/scripts/embed-assets.mjs into generated/assets_table.cpp (kept in
# the repository, so this builds without npm), with their lookup, decompression and policy.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(VARNHOLT_UPDATE_HOST "github.com" CACHE STRING
  "Host of the update manifest; the page may reach it and its subdomains over HTTPS")
set(VARNHOLT_CRASH_INGEST_HOSTS "https://*.ingest.sentry.io" CACHE STRING
  "Sources of the crash-report service the page may reach, separated by blanks")

add_library(varnholt_assets STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/generated/assets_table.cpp)
target_include_directories(varnholt_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(varnholt_assets PRIVATE PkgConfig::BROTLIDEC)
target_compile_definitions(varnholt_assets PRIVATE
  VARNHOLT_UPDATE_HOST="${VARNHOLT_UPDATE_HOST}"
  VARNHOLT_CRASH_INGEST_HOSTS="${VARNHOLT_CRASH_INGEST_HOSTS}")

if(VARNHOLT_BUILD_TESTS)
  include(GoogleTest)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(test_assets ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets/assets_test.cpp)
  target_link_libraries(test_assets PRIVATE varnholt_assets PkgConfig::BROTLIENC OpenSSL::Crypto
    GTest::gtest_main)
  gtest_discover_tests(test_assets DISCOVERY_TIMEOUT 60)
endif()
