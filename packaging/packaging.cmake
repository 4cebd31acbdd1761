# Packaging for Linux desktops, included by the shell's CMakeLists (the window's built-in icon is
# compiled into its targets): the icon artwork rendered from icon.svg, the install layout (the
# executable, the desktop entry, the hicolor icons, the AppStream metainfo), the Debian package and
# their tests.
include(GNUInstallDirs)

# The application's names as the shell's application context has them; the tests check the
# running window against the installed files.
set(VARNHOLT_APP_ID "gr.quillmoss.varnholt")
set(VARNHOLT_PRODUCT_NAME "Varnholt")
set(VARNHOLT_PACKAGE_NAME "varnholt")
set(VARNHOLT_DESCRIPTION "Local-first encrypted file coordination via S3-compatible storage")
# Who answers for the package and the metadata's developer and home page.
set(VARNHOLT_DEVELOPER "Quillmoss")
set(VARNHOLT_MAINTAINER "Varnholt maintainers <varnholt@quillmoss.gr>")
set(VARNHOLT_HOMEPAGE "https://github.com/quillmoss/varnholt")
# The package's long description (the metainfo has the same in its own markup).
set(VARNHOLT_LONG_DESCRIPTION
  "A small team shares files in one end-to-end encrypted workspace kept in an"
  "S3-compatible bucket that the team supplies. Every file is sealed on the"
  "user's machine before it leaves it. Files are checked out, edited in a local"
  "working copy and checked in as new versions, and a lock in the bucket tells"
  "the others who is editing what.")
list(JOIN VARNHOLT_LONG_DESCRIPTION "\n" VARNHOLT_LONG_DESCRIPTION)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Every size comes from the one artwork, so the window, the tray and the launcher never differ.
set(icon_svg ${CMAKE_CURRENT_LIST_DIR}/icon.svg)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_pngs)
foreach(icon IN ITEMS "32x32:32" "128x128:128" "128x128@2x:256")
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 icon_name)
  list(GET icon 1 icon_px)
  add_custom_command(OUTPUT ${icon_dir}/${icon_name}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    COMMAND ${RSVG_CONVERT} -w ${icon_px} -h ${icon_px} -o ${icon_dir}/${icon_name}.png ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${icon_px} px icon"
    VERBATIM)
  list(APPEND icon_pngs ${icon_dir}/${icon_name}.png)
endforeach()
add_custom_target(varnholt_icons ALL DEPENDS ${icon_pngs})

add_executable(varnholt_icon_embed ${CMAKE_CURRENT_LIST_DIR}/icon_embed.cpp)
target_link_libraries(varnholt_icon_embed PRIVATE PkgConfig::GDK_PIXBUF)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/window_icon.cpp
  COMMAND varnholt_icon_embed ${icon_dir}/32x32.png ${CMAKE_CURRENT_BINARY_DIR}/window_icon.cpp
  DEPENDS varnholt_icon_embed ${icon_dir}/32x32.png
  VERBATIM)
target_sources(varnholt_shell_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/window_icon.cpp)

# Install layout. The release date is the version's own (beside the version in the top-level
# CMakeLists.txt), so a package built on another day carries the same metadata.
execute_process(COMMAND date -u -R -d "${VARNHOLT_RELEASE_DATE}"
  OUTPUT_VARIABLE VARNHOLT_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop.in
  ${CMAKE_CURRENT_BINARY_DIR}/${VARNHOLT_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/${VARNHOLT_APP_ID}.metainfo.xml @ONLY)
install(TARGETS varnholt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${VARNHOLT_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${VARNHOLT_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:256x256")
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 icon_name)
  list(GET icon 1 icon_theme_dir)
  install(FILES ${icon_dir}/${icon_name}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_theme_dir}/apps
    RENAME ${VARNHOLT_APP_ID}.png)
endforeach()

# The package's documentation as Debian lays it out: the copyright file in the machine-readable
# format (the project's part and the libraries bundled into the page) and the changelog of a
# native package, compressed without a time stamp.
set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${doc_dir}/copyright.head @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${doc_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${doc_dir}/copyright
  COMMAND ${NODE} ${CMAKE_CURRENT_LIST_DIR}/copyright.mjs ${doc_dir}/copyright.head
    ${PROJECT_SOURCE_DIR}/ui ${doc_dir}/copyright
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/copyright.mjs ${doc_dir}/copyright.head
    ${PROJECT_SOURCE_DIR}/ui/package-lock.json
  VERBATIM)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND gzip -9 -n -k -f ${doc_dir}/changelog
  DEPENDS ${doc_dir}/changelog
  VERBATIM)
add_custom_target(varnholt_docs ALL DEPENDS ${doc_dir}/copyright ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: varnholt_VERSION_ARCH.deb, its dependencies read from the libraries the
# executable links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VARNHOLT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VARNHOLT_DESCRIPTION})
# The summary is the synopsis line; this, wrapped for the control file, the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${VARNHOLT_LONG_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VARNHOLT_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The passphrase and the secret key live in a Secret Service keyring; libsecret is only its client.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARNHOLT_MAINTAINER})
include(CPack)

if(VARNHOLT_BUILD_TESTS)
  set(packaging_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  add_test(NAME packaging.install
    COMMAND bash ${packaging_tests}/install_test.sh ${CMAKE_BINARY_DIR} ${VARNHOLT_APP_ID})
  add_test(NAME packaging.deb
    COMMAND bash ${packaging_tests}/deb_test.sh ${CMAKE_BINARY_DIR} ${VARNHOLT_APP_ID})
  add_test(NAME packaging.release
    COMMAND bash ${packaging_tests}/release_test.sh $<TARGET_FILE:varnholt>)
  # Both install the build tree, which writes its install manifest into it. The time limits stop
  # a hang only: lintian alone takes over a minute on a loaded machine.
  set_tests_properties(packaging.install packaging.deb PROPERTIES
    RESOURCE_LOCK varnholt_install TIMEOUT 600)
  set_tests_properties(packaging.release PROPERTIES TIMEOUT 300)
  # The updater's tests install a release that scripts/release.sh made.
  target_compile_definitions(test_shell PRIVATE
    VARNHOLT_RELEASE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/release.sh")
endif()
