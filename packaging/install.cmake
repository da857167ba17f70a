# Install layout and the Debian package. The program looks for its resources
# beside itself first (the build tree), then in ../share/oskel (installed).
set(OSKEL_APP_ID com.oskel.desktop)

install(TARGETS oskel RUNTIME DESTINATION bin)

# The stand-in engine holds the shipped engine's place, laid out as it is.
install(DIRECTORY engine/
  DESTINATION share/oskel/engine
  USE_SOURCE_PERMISSIONS
  PATTERN tests EXCLUDE
  PATTERN __pycache__ EXCLUDE
  PATTERN "*.pyc" EXCLUDE
  PATTERN .gitignore EXCLUDE
  PATTERN README.md EXCLUDE)

install(FILES packaging/linux/${OSKEL_APP_ID}.desktop DESTINATION share/applications)
install(FILES packaging/linux/${OSKEL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES packaging/icons/${OSKEL_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${OSKEL_ICON_DIR}/32x32.png" DESTINATION share/icons/hicolor/32x32/apps RENAME ${OSKEL_APP_ID}.png)
install(FILES "${OSKEL_ICON_DIR}/128x128.png" DESTINATION share/icons/hicolor/128x128/apps RENAME ${OSKEL_APP_ID}.png)
install(FILES "${OSKEL_ICON_DIR}/128x128@2x.png" DESTINATION share/icons/hicolor/128x128@2/apps
  RENAME ${OSKEL_APP_ID}.png)
install(FILES "${OSKEL_ICON_DIR}/128x128@2x.png" DESTINATION share/icons/hicolor/256x256/apps
  RENAME ${OSKEL_APP_ID}.png)

# ---- Debian package: oskel-desktop_<version>_<arch>.deb -------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oskel-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Oskel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop shell for writing LaTeX manuscripts, keeping their papers and planning submissions")
set(CPACK_PACKAGE_DESCRIPTION "A native GTK and WebKitGTK shell hosting the Oskel front end: it edits and compiles LaTeX \
manuscripts, keeps a library of cited papers and plans submissions. This package ships a \
stand-in engine in place of the full engine service.")
set(CPACK_PACKAGE_CONTACT "Oskel")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries (WebKitGTK, GTK, curl, OpenSSL, brotli, spdlog) are found
# by dpkg-shlibdeps; the programs the application runs are listed here, and a
# font for the Korean, Japanese and Chinese names and one for the flags the
# translation menus show.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3 (>= 3.11), python3-pybtex, python3-latexcodec, git, latexmk, texlive-latex-base, texlive-latex-recommended, texlive-latex-extra, texlive-fonts-recommended, texlive-font-utils, cm-super, ghostscript, hicolor-icon-theme, fonts-wqy-microhei, fonts-noto-color-emoji")
include(CPack)
