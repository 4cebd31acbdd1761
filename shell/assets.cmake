# The page's files, built from ui/ and packed by ui/scripts/embed-assets.mjs into the build tree's
# generated/assets_table.cpp, with their lookup, decompression and policy.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(NPM npm REQUIRED)
find_program(NODE node REQUIRED)

set(VARNHOLT_UPDATE_HOST "github.com" CACHE STRING
  "Host of the update manifest; the page may reach it and its subdomains over HTTPS")
set(VARNHOLT_CRASH_INGEST_HOSTS "https://*.ingest.sentry.io" CACHE STRING
  "Sources of the crash-report service the page may reach, separated by blanks")

set(SENTRY_DSN "" CACHE STRING
  "Crash-report endpoint built into varnholt and its page (the SENTRY_DSN variable stands in only while this is empty)")
set(VARNHOLT_BREACH_RANGE_SERVICE "" CACHE STRING
  "Origin of the password-breach range service the page asks (empty: the public service)")

# A build that only tests the C++ (the sanitizer build) takes the table another build made.
set(VARNHOLT_ASSETS_TABLE "" CACHE FILEPATH
  "The page's generated asset table from another build, used instead of building the page")

# The page build (type check, bundle, then the table) runs only when one of its inputs changed.
# The glob is re-checked on every build, so files added, moved or removed under ui/src count too.
set(ui ${PROJECT_SOURCE_DIR}/ui)
file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${ui}/src/*)
set(assets_table ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_table.cpp)
if(VARNHOLT_ASSETS_TABLE)
  set(assets_table ${VARNHOLT_ASSETS_TABLE})
else()
  add_custom_command(OUTPUT ${ui}/dist/index.html ${assets_table}
    COMMAND ${CMAKE_COMMAND} -E env VARNHOLT_SENTRY_DSN=${SENTRY_DSN}
      VARNHOLT_BREACH_RANGE_SERVICE=${VARNHOLT_BREACH_RANGE_SERVICE}
      ${NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E env VARNHOLT_BREACH_RANGE_SERVICE=${VARNHOLT_BREACH_RANGE_SERVICE}
      ${NODE} scripts/embed-assets.mjs ${assets_table}
    WORKING_DIRECTORY ${ui}
    DEPENDS ${page_sources} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
      ${ui}/tsconfig.json ${ui}/vite.config.ts ${ui}/build-settings.mjs
      ${ui}/scripts/embed-assets.mjs
    COMMENT "Building the page"
    VERBATIM)
endif()

add_library(varnholt_assets STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/assets/assets.cpp ${assets_table})
target_include_directories(varnholt_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(varnholt_assets PRIVATE PkgConfig::BROTLIDEC)
target_compile_definitions(varnholt_assets PRIVATE
  VARNHOLT_UPDATE_HOST="${VARNHOLT_UPDATE_HOST}"
  VARNHOLT_CRASH_INGEST_HOSTS="${VARNHOLT_CRASH_INGEST_HOSTS}")

if(VARNHOLT_BUILD_TESTS)
  include(GoogleTest)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(test_assets ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets/assets_test.cpp)
  set_property(GLOBAL APPEND PROPERTY VARNHOLT_CORE_SHELL_TESTS test_assets)
  target_link_libraries(test_assets PRIVATE varnholt_assets PkgConfig::BROTLIENC OpenSSL::Crypto
    GTest::gtest_main)
  gtest_discover_tests(test_assets DISCOVERY_TIMEOUT 60 PROPERTIES LABELS shell)
endif()
