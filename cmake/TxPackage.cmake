# The Debian package: `cpack -G DEB` in a build tree packs what `cmake
# --install` puts under /usr. Runtime dependencies come from the programs'
# shared libraries (dpkg-shlibdeps); only what is loaded at run time without
# being linked is named by hand. scripts/package.sh is the way to call it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trawlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Trawlex developers")
set(CPACK_PACKAGE_CONTACT "The Trawlex developers <trawlex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find a fixed text string in every file of a directory")
set(CPACK_PACKAGE_DESCRIPTION
    "Trawlex finds a fixed text string in every file of a directory, optionally
in its whole subtree, and shows what it finds in a live report list: one row
per file with its count of matching lines, a list of files, the matching lines
alone, or every matching line with its file and line number.
.
The package holds the window (trawlex) and the command line (trawlex-cli),
which runs the same search and prints the report, its rows like grep's.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt loads its platform plugins (the X11 and Wayland windows) at run time, so
# no linked library names the package that holds them.
if(TX_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

include(CPack)
